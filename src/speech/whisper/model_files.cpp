/*
 * Turns the whisper_model setting into a folder of files and those files into a checked
 * ModelConfig. A caller goes in order: find_model locates the folder and records a path per file,
 * read_config parses the three JSON files found there, and check_tensors compares the opened
 * weights with that configuration. Nothing is kept between calls; each step works only from its
 * arguments, the environment lookup and the disk. Trouble is reported as SpeechError with text
 * meant for the user, and model_present turns that exception into a plain false.
 */
#include "speech/whisper/model_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/engine.h"
#include "speech/whisper/safetensors.h"

namespace zuvo::whisper {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A variable that is set but empty counts as unset, so HF_HOME="" falls through to the next choice
// instead of giving a relative path.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Rethrows the failure of home_dir as SpeechError, because model_present catches only that type
// and would otherwise let the exception through.
fs::path home(const EnvLookup& env) {
    try {
        return home_dir(env);
    } catch (const std::exception& e) {
        throw SpeechError(e.what());
    }
}

// Expands only "~" and a leading "~/"; "~name/x" stays as written. Both characters of "~/" are cut
// because joining an absolute path replaces the left side: home / "/models" would be "/models",
// while home / "models" lands under the home folder.
fs::path expand_home(const std::string& p, const EnvLookup& env) {
    if (p == "~") return home(env);
    if (p.rfind("~/", 0) == 0) return home(env) / p.substr(2);
    return p;
}

// The first character alone decides between folder and hub name. A relative folder therefore has
// to be written "./models/base"; "models/base" is looked up in the hub cache.
bool is_folder_name(const std::string& s) {
    return !s.empty() && (s[0] == '/' || s[0] == '.' || s[0] == '~');
}

// On an error file_size returns the largest uintmax_t, which passes the "> 0" test, so ec has to
// be looked at after it. An empty file counts as absent too.
bool usable_file(const fs::path& p) {
    std::error_code ec;
    // Follows the snapshot's links into the blobs: a link left by a broken download counts as absent.
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

std::string how_to_get(const std::string& name) {
    if (is_folder_name(name))
        return "Put the model's files in that folder, or set whisper_model to the name of a Hugging Face model "
               "such as openai/whisper-base.";
    return "Download it in Settings, Speech, or with \"zuvo-dictate --download-model " + name +
           "\" (or \"huggingface-cli download " + name +
           "\"), or set whisper_model to a folder holding its files.";
}

// Shared ending of the lookup's failures: `why` is a clause without a full stop, since the stop
// and the advice on getting the model are added here.
[[noreturn]] void not_here(const std::string& name, const std::string& why) {
    throw SpeechError("The offline model " + name + " is not on this machine: " + why + ". " + how_to_get(name));
}

// The snapshot refs/main names, else the only (or newest) one present.
fs::path snapshot_folder(const std::string& name, const fs::path& repo) {
    std::error_code ec;
    const fs::path snapshots = repo / "snapshots";
    std::ifstream ref(repo / "refs" / "main");
    std::string rev;
    // getline drops only the newline, so trailing blanks or a carriage return are trimmed before
    // the text is used as a folder name.
    if (ref && std::getline(ref, rev)) {
        while (!rev.empty() && std::isspace(static_cast<unsigned char>(rev.back()))) rev.pop_back();
        // The revision must be a single folder name that exists under snapshots. With an empty,
        // slashed or stale one the search below decides instead.
        if (!rev.empty() && rev.find('/') == std::string::npos && fs::is_directory(snapshots / rev, ec))
            return snapshots / rev;
    }
    fs::path newest;
    fs::file_time_type newest_time{};
    // When snapshots cannot be opened, ec is set and the loop body does not run, which leaves
    // `newest` empty and ends in the error below.
    for (fs::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const auto t = it->last_write_time(ec);
        // The first folder is taken whatever its time: the file clock's epoch may lie later than
        // the files' own times, so comparing with the zero start value alone could reject them
        // all.
        if (newest.empty() || t > newest_time) {
            newest = it->path();
            newest_time = t;
        }
    }
    if (newest.empty()) not_here(name, "the Hugging Face cache holds no downloaded revision of it in " + repo.string());
    return newest;
}

// An absent or null key leaves `out` untouched, so an optional setting keeps the default or
// earlier value the caller had in it. With `required` set it is an error instead.
void take_int(const json& j, const char* key, int& out, const fs::path& file, bool required) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required)
            throw SpeechError("The model file " + file.string() + " does not give " + key + ".");
        return;
    }
    if (!it->is_number_integer())
        throw SpeechError("The model file " + file.string() + " gives " + key + " as something other than a number.");
    // Read as 64 bits first so the range can be checked before narrowing: 3000000000 is reported
    // as out of range rather than wrapping to a negative int.
    const auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw SpeechError("The model file " + file.string() + " gives " + key + " out of range.");
    out = static_cast<int>(v);
}

// An absent or null key gives an empty list. One entry that is not an integer rejects the whole
// list, so no token is dropped silently.
std::vector<int> int_list(const json& j, const char* key, const fs::path& file) {
    std::vector<int> out;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_array()) throw SpeechError("The model file " + file.string() + " gives " + key + " as something other than a list.");
    for (const auto& v : *it) {
        if (!v.is_number_integer())
            throw SpeechError("The model file " + file.string() + " gives " + key + " with an entry that is not a number.");
        out.push_back(v.get<int>());
    }
    return out;
}

// Like int_list for an object of name to id, such as "transcribe" to a token id; absent or null
// gives an empty map. The range of the ids is left to read_config, which knows the vocabulary
// size.
std::map<std::string, int> id_map(const json& j, const char* key, const fs::path& file) {
    std::map<std::string, int> out;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_object()) throw SpeechError("The model file " + file.string() + " gives " + key + " as something other than a map.");
    for (auto e = it->begin(); e != it->end(); ++e) {
        if (!e.value().is_number_integer())
            throw SpeechError("The model file " + file.string() + " gives " + key + " with an entry that is not a number.");
        out[e.key()] = e.value().get<int>();
    }
    return out;
}

}  // namespace

json read_model_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SpeechError("The model file " + path.string() + " cannot be read.");
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions off, bad JSON comes back as a discarded value, so a syntax error and a valid
    // non-object such as a bare list end in the same message.
    auto j = json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object())
        throw SpeechError("The model file " + path.string() + " is damaged: it is not a JSON object.");
    return j;
}

// HF_HUB_CACHE names the hub folder itself, while HF_HOME names its parent and gets "hub"
// appended. The downloader builds its paths from this function too, so what it stores is found
// here.
fs::path hub_cache_folder(const EnvLookup& env) {
    if (auto v = non_empty(env, "HF_HUB_CACHE")) return expand_home(*v, env);
    if (auto v = non_empty(env, "HF_HOME")) return expand_home(*v, env) / "hub";
    return home(env) / ".cache" / "huggingface" / "hub";
}

// Resolves the folder first and then checks its files, so the message can tell a missing model
// from an incomplete one. The returned paths point into the snapshot or the user's folder; nothing
// is copied or opened for reading.
ModelFiles find_model(const std::string& name_or_folder, const EnvLookup& env) {
    const std::string& name = name_or_folder;
    if (name.empty()) not_here("(none)", "the setting whisper_model names no model");
    ModelFiles files;
    files.name = name;
    std::error_code ec;
    if (is_folder_name(name)) {
        files.folder = expand_home(name, env);
        if (!fs::is_directory(files.folder, ec)) not_here(name, "there is no folder " + files.folder.string());
    } else {
        // The name becomes part of a path, so parent references and backslashes are refused, and
        // at most one slash is accepted. A name without an organisation passes and gives
        // "models--NAME".
        if (name.find("..") != std::string::npos || name.find('\\') != std::string::npos ||
            std::count(name.begin(), name.end(), '/') > 1)
            throw SpeechError("The setting whisper_model (" + name +
                              ") is neither a Hugging Face model name such as openai/whisper-base nor a folder.");
        std::string dir = "models--" + name;
        // The replacement holds no slash, so the loop ends: "openai/whisper-base" becomes
        // "models--openai--whisper-base".
        for (size_t p; (p = dir.find('/')) != std::string::npos;) dir.replace(p, 1, "--");
        const fs::path cache = hub_cache_folder(env);
        const fs::path repo = cache / dir;
        if (!fs::is_directory(repo, ec)) not_here(name, "the Hugging Face cache " + cache.string() + " does not hold it");
        files.folder = snapshot_folder(name, repo);
    }
    const fs::path& f = files.folder;
    std::vector<std::string> missing;
    // Collects the missing names instead of stopping at the first, so one message lists everything
    // that is lacking.
    auto need = [&](const char* file, fs::path& slot) {
        if (usable_file(f / file))
            slot = f / file;
        else
            missing.push_back(file);
    };
    need("model.safetensors", files.weights);
    need("config.json", files.config);
    need("generation_config.json", files.generation_config);
    need("preprocessor_config.json", files.preprocessor_config);
    if (usable_file(f / "tokenizer.json")) files.tokenizer_json = f / "tokenizer.json";
    // vocab.json is recorded only together with merges.txt, so a filled vocab_json means
    // merges_txt is filled as well. Both tokenizer forms may be recorded at once.
    if (usable_file(f / "vocab.json") && usable_file(f / "merges.txt")) {
        files.vocab_json = f / "vocab.json";
        files.merges_txt = f / "merges.txt";
        if (usable_file(f / "added_tokens.json")) files.added_tokens_json = f / "added_tokens.json";
    }
    if (files.tokenizer_json.empty() && files.vocab_json.empty())
        missing.push_back("tokenizer.json (or vocab.json and merges.txt)");
    if (!missing.empty()) {
        std::string list;
        for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        // Five is everything that can be missing: the four required files and the single tokenizer
        // entry. At that count a list would add nothing.
        if (missing.size() >= 5) not_here(name, "its folder " + f.string() + " holds none of its files");
        not_here(name, "its folder " + f.string() + " lacks " + list + " (an interrupted download?)");
    }
    return files;
}

// Runs the full lookup, so a folder with one file missing counts as not present. The contents are
// not read: a model that is found can still fail in read_config or check_tensors.
bool model_present(const std::string& name_or_folder, const EnvLookup& env) {
    try {
        find_model(name_or_folder, env);
        return true;
    } catch (const SpeechError&) {
        return false;
    }
}

// The order of the three blocks matters: the token checks of the second need vocab_size, and the
// mel check of the third needs num_mel_bins, both from config.json.
ModelConfig read_config(const ModelFiles& files) {
    ModelConfig c;
    {
        const json j = read_model_json(files.config);
        const auto& p = files.config;
        take_int(j, "d_model", c.d_model, p, true);
        take_int(j, "encoder_layers", c.encoder_layers, p, true);
        take_int(j, "decoder_layers", c.decoder_layers, p, true);
        take_int(j, "encoder_attention_heads", c.encoder_attention_heads, p, true);
        take_int(j, "decoder_attention_heads", c.decoder_attention_heads, p, true);
        take_int(j, "encoder_ffn_dim", c.encoder_ffn_dim, p, true);
        take_int(j, "decoder_ffn_dim", c.decoder_ffn_dim, p, true);
        // The settings read as not required keep the defaults of ModelConfig when the file leaves
        // them out, here 80 mel bins.
        take_int(j, "num_mel_bins", c.num_mel_bins, p, false);
        take_int(j, "max_source_positions", c.max_source_positions, p, false);
        take_int(j, "max_target_positions", c.max_target_positions, p, false);
        take_int(j, "vocab_size", c.vocab_size, p, true);
        take_int(j, "decoder_start_token_id", c.decoder_start_token_id, p, true);
        take_int(j, "eos_token_id", c.eos_token_id, p, true);
        take_int(j, "pad_token_id", c.pad_token_id, p, false);
        if (auto it = j.find("scale_embedding"); it != j.end() && it->is_boolean()) c.scale_embedding = it->get<bool>();
        c.suppress_tokens = int_list(j, "suppress_tokens", p);
        c.begin_suppress_tokens = int_list(j, "begin_suppress_tokens", p);
        // Runs after the reading so that defaults are checked as well as given values. It also
        // keeps zero out of the divisions below.
        auto positive = [&](int v, const char* key) {
            if (v <= 0) throw SpeechError("The model file " + p.string() + " gives " + key + " as " + std::to_string(v) + ".");
        };
        positive(c.d_model, "d_model");
        positive(c.encoder_layers, "encoder_layers");
        positive(c.decoder_layers, "decoder_layers");
        positive(c.encoder_attention_heads, "encoder_attention_heads");
        positive(c.decoder_attention_heads, "decoder_attention_heads");
        positive(c.encoder_ffn_dim, "encoder_ffn_dim");
        positive(c.decoder_ffn_dim, "decoder_ffn_dim");
        positive(c.num_mel_bins, "num_mel_bins");
        positive(c.max_source_positions, "max_source_positions");
        positive(c.max_target_positions, "max_target_positions");
        positive(c.vocab_size, "vocab_size");
        // Each head works on d_model / heads values, so the division must be exact: 512 with 8
        // heads gives 64 each, while 512 with 6 leaves 2 over and is refused.
        if (c.d_model % c.encoder_attention_heads || c.d_model % c.decoder_attention_heads)
            throw SpeechError("The model file " + p.string() + " gives a d_model its attention heads do not divide.");
        for (int id : {c.decoder_start_token_id, c.eos_token_id})
            if (id < 0 || id >= c.vocab_size)
                throw SpeechError("The model file " + p.string() + " names a token outside its vocabulary.");
    }
    {
        const json j = read_model_json(files.generation_config);
        const auto& p = files.generation_config;
        // The generation configuration is the newer and the one decoding follows.
        if (j.contains("suppress_tokens")) c.suppress_tokens = int_list(j, "suppress_tokens", p);
        // A key that is present replaces the list from config.json as a whole. Present but null or
        // [] therefore clears it, while an absent key keeps the earlier list.
        if (j.contains("begin_suppress_tokens")) c.begin_suppress_tokens = int_list(j, "begin_suppress_tokens", p);
        c.lang_to_id = id_map(j, "lang_to_id", p);
        c.task_to_id = id_map(j, "task_to_id", p);
        // Stays -1 when the file does not give it, so a user of the id has to test for that before
        // treating it as a token.
        take_int(j, "no_timestamps_token_id", c.no_timestamps_token_id, p, false);
        take_int(j, "max_length", c.max_length, p, false);
        if (auto it = j.find("is_multilingual"); it != j.end() && it->is_boolean()) c.is_multilingual = it->get<bool>();
        // Covers the lists in effect, whichever of the two files they came from; an id at or past
        // vocab_size would index outside the logits.
        for (const auto* list : {&c.suppress_tokens, &c.begin_suppress_tokens})
            for (int id : *list)
                if (id < 0 || id >= c.vocab_size)
                    throw SpeechError("The model file " + p.string() + " suppresses a token outside the vocabulary.");
        for (const auto* m : {&c.lang_to_id, &c.task_to_id})
            for (const auto& [k, id] : *m)
                if (id < 0 || id >= c.vocab_size)
                    throw SpeechError("The model file " + p.string() + " names a token outside the vocabulary (" + k + ").");
    }
    {
        const json j = read_model_json(files.preprocessor_config);
        const auto& p = files.preprocessor_config;
        take_int(j, "n_fft", c.n_fft, p, false);
        take_int(j, "hop_length", c.hop_length, p, false);
        take_int(j, "chunk_length", c.chunk_length, p, false);
        take_int(j, "feature_size", c.feature_size, p, false);
        take_int(j, "sampling_rate", c.sampling_rate, p, false);
        // The product is only the fallback, 30 s × 16000 = 480000 samples with the defaults; an
        // n_samples in the file replaces it on the next line.
        c.n_samples = c.chunk_length * c.sampling_rate;
        take_int(j, "n_samples", c.n_samples, p, false);
        if (c.n_fft <= 0 || c.hop_length <= 0 || c.chunk_length <= 0 || c.sampling_rate <= 0)
            throw SpeechError("The model file " + p.string() + " gives a window, hop or rate that is not positive.");
        // The features are computed with one count and the first convolution takes the other, so a
        // mismatch has to stop here.
        if (c.feature_size != c.num_mel_bins)
            throw SpeechError("The model file " + p.string() + " gives " + std::to_string(c.feature_size) +
                              " mel bins where config.json gives " + std::to_string(c.num_mel_bins) + ".");
    }
    return c;
}

namespace {

// Formats a shape for the messages, for example "[512, 80, 3]".
std::string shape_text(const std::vector<int64_t>& s) {
    std::string out = "[";
    for (size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}

}  // namespace

// Lists the tensors the configuration calls for, then looks each one up, so the first mismatch in
// list order is the one reported. Apart from proj_out.weight, further tensors in the file are
// ignored.
void check_tensors(const SafetensorsFile& weights, const ModelConfig& c) {
    using Shape = std::vector<int64_t>;
    std::vector<std::pair<std::string, Shape>> want;
    const int64_t d = c.d_model;
    // Weights are stored output first: fc1 with d_model 512 and a feed-forward size of 2048 must
    // be [2048, 512], and fc2 the reverse.
    auto linear = [&](const std::string& p, int64_t out, int64_t in, bool bias = true) {
        want.push_back({p + ".weight", {out, in}});
        if (bias) want.push_back({p + ".bias", {out}});
    };
    auto norm = [&](const std::string& p) {
        want.push_back({p + ".weight", {d}});
        want.push_back({p + ".bias", {d}});
    };
    // Whisper's key projection has no bias, so asking for k_proj.bias would reject every good
    // file.
    auto attention = [&](const std::string& p) {
        linear(p + ".q_proj", d, d);
        linear(p + ".k_proj", d, d, /*bias=*/false);
        linear(p + ".v_proj", d, d);
        linear(p + ".out_proj", d, d);
    };
    // The order is output channels, input channels, kernel width: [512, 80, 3] for d_model 512 and
    // 80 mel bins.
    want.push_back({"model.encoder.conv1.weight", {d, c.num_mel_bins, 3}});
    want.push_back({"model.encoder.conv1.bias", {d}});
    want.push_back({"model.encoder.conv2.weight", {d, d, 3}});
    want.push_back({"model.encoder.conv2.bias", {d}});
    want.push_back({"model.encoder.embed_positions.weight", {c.max_source_positions, d}});
    norm("model.encoder.layer_norm");
    for (int i = 0; i < c.encoder_layers; ++i) {
        const std::string l = "model.encoder.layers." + std::to_string(i);
        attention(l + ".self_attn");
        norm(l + ".self_attn_layer_norm");
        linear(l + ".fc1", c.encoder_ffn_dim, d);
        linear(l + ".fc2", d, c.encoder_ffn_dim);
        norm(l + ".final_layer_norm");
    }
    want.push_back({"model.decoder.embed_tokens.weight", {c.vocab_size, d}});
    want.push_back({"model.decoder.embed_positions.weight", {c.max_target_positions, d}});
    norm("model.decoder.layer_norm");
    for (int i = 0; i < c.decoder_layers; ++i) {
        const std::string l = "model.decoder.layers." + std::to_string(i);
        attention(l + ".self_attn");
        norm(l + ".self_attn_layer_norm");
        // The cross-attention over the encoder's output. Its keys and values also come from
        // vectors of d_model values, so the shapes equal those of self-attention.
        attention(l + ".encoder_attn");
        norm(l + ".encoder_attn_layer_norm");
        linear(l + ".fc1", c.decoder_ffn_dim, d);
        linear(l + ".fc2", d, c.decoder_ffn_dim);
        norm(l + ".final_layer_norm");
    }
    const std::string file = weights.path().string();
    for (const auto& [name, shape] : want) {
        const TensorView* t = weights.find(name);
        if (!t) throw SpeechError("The model file " + file + " does not fit its configuration: it has no tensor " + name + ".");
        // Comparing the vectors checks the number of dimensions as well as each size.
        if (t->shape != shape)
            throw SpeechError("The model file " + file + " does not fit its configuration: tensor " + name + " has the shape " +
                              shape_text(t->shape) + " where config.json gives " + shape_text(shape) + ".");
    }
    // The output projection is the token embedding itself; a file that stores it must agree.
    if (const TensorView* p = weights.find("proj_out.weight"); p && p->shape != Shape{c.vocab_size, d})
        throw SpeechError("The model file " + file + " does not fit its configuration: tensor proj_out.weight has the shape " +
                          shape_text(p->shape) + " where config.json gives " + shape_text({c.vocab_size, d}) + ".");
}

}  // namespace zuvo::whisper
