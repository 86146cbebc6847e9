/*
 * Checks how a Whisper model is found on disk and how its configuration is read and compared with
 * its weights. The search tests build small caches in temporary folders and pass the environment
 * in as a lookup, so the machine's own variables play no part. The configuration tests start from
 * the real tiny model, which has to be available through whisper_test_env(), and change one value
 * at a time. Failures are expected as a SpeechError whose sentence names the cause, and what_of()
 * turns them into text to search.
 */
#include "speech/whisper/model_files.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/engine.h"
#include "speech/whisper/safetensors.h"
#include "test_util.h"
#include "whisper_models.h"

namespace zuvo::whisper {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Catches SpeechError alone, so any other exception escapes and fails the test. When nothing is
// thrown, the fixed text contains none of the expected messages, and the check that follows fails
// and prints it.
std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const SpeechError& e) {
        return e.what();
    }
    return "(no error)";
}

const char* const model_file_names[] = {"model.safetensors", "config.json", "generation_config.json",
                                        "preprocessor_config.json", "tokenizer.json"};

TEST(HubCache, FollowsHuggingFacesOwnOrderOfPlaces) {
    TempDir home;
    const std::string h = home.path().string();
    const auto env = [](std::map<std::string, std::string> vars) { return test::env_of(std::move(vars)); };
    // Each line takes away the winner of the line before: HF_HUB_CACHE is used as it is, and
    // HF_HOME gets hub appended. A variable that is set but empty counts as not set, and a leading
    // ~ is replaced by HOME.
    EXPECT_EQ(hub_cache_folder(env({{"HOME", h}, {"HF_HOME", "/hf"}, {"HF_HUB_CACHE", "/cache"}})), "/cache");
    EXPECT_EQ(hub_cache_folder(env({{"HOME", h}, {"HF_HOME", "/hf"}, {"HF_HUB_CACHE", ""}})), "/hf/hub");
    EXPECT_EQ(hub_cache_folder(env({{"HOME", h}, {"HF_HOME", "~/hf"}})), home / "hf/hub");
    EXPECT_EQ(hub_cache_folder(env({{"HOME", h}})), home / ".cache/huggingface/hub");
    // A home folder that is not there is a sentence, as every other failure to find the model.
    EXPECT_THROW(hub_cache_folder(env({{"HOME", h + "/gone"}})), SpeechError);
    // The same missing home folder that throws above is a plain no here: asking whether a model is
    // present must not throw.
    EXPECT_FALSE(model_present("openai/whisper-base", env({{"HOME", h + "/gone"}})));
}

// A cache with one model laid out as the hub's tools leave it: blobs, snapshots linking to them,
// refs/main naming the snapshot; `files` says which files the snapshot has.
struct FakeCache {
    TempDir dir;
    // The hub's folder name for org/whisper-x: the prefix models and then the parts of the name,
    // joined by double dashes.
    fs::path repo() const { return dir / "models--org--whisper-x"; }
    // Blob names begin with the revision, so two snapshots never share a blob. The content is only
    // a pair of braces, which is enough because the search looks for files that exist and are not
    // empty and does not parse them.
    fs::path add_snapshot(const std::string& rev, const std::vector<std::string>& files) {
        fs::create_directories(repo() / "blobs");
        const fs::path snap = repo() / "snapshots" / rev;
        fs::create_directories(snap);
        for (const auto& f : files) {
            test::write_file(repo() / "blobs" / (rev + f), "{}");
            // The target is relative to the folder that holds the link: two levels up from
            // snapshots/aaaa is the repo folder, where blobs lies.
            fs::create_symlink("../../blobs/" + rev + f, snap / f);
        }
        return snap;
    }
    void set_main(const std::string& rev) {
        fs::create_directories(repo() / "refs");
        test::write_file(repo() / "refs" / "main", rev);
    }
    // HOME points nowhere, so a model in the real user's cache cannot make a test pass.
    EnvLookup env() const { return test::env_of({{"HF_HUB_CACHE", dir.path().string()}, {"HOME", "/nonexistent"}}); }
};

std::vector<std::string> all_files() { return {std::begin(model_file_names), std::end(model_file_names)}; }

TEST(FindModel, TakesTheSnapshotRefsMainNamesAndFolderPathsAsTheyAre) {
    FakeCache cache;
    // Both snapshots are complete, so only refs/main can decide between them.
    cache.add_snapshot("aaaa", all_files());
    const fs::path b = cache.add_snapshot("bbbb", all_files());
    // The line break at the end must be trimmed, or the name would match no snapshot folder.
    cache.set_main("bbbb\n");
    const auto files = find_model("org/whisper-x", cache.env());
    EXPECT_EQ(files.folder, b);
    EXPECT_EQ(files.weights, b / "model.safetensors");
    EXPECT_EQ(files.tokenizer_json, b / "tokenizer.json");
    EXPECT_TRUE(model_present("org/whisper-x", cache.env()));
    // A folder is taken as it is, ~ meaning the home folder.
    EXPECT_EQ(find_model(b.string(), cache.env()).folder, b);
    // HOME is set to the repo folder, so that ~/snapshots/bbbb leads to a snapshot that exists.
    const auto home_env = test::env_of({{"HOME", cache.repo().string()}});
    EXPECT_EQ(find_model("~/snapshots/bbbb", home_env).folder, cache.repo() / "snapshots/bbbb");
}

TEST(FindModel, WithoutRefsMainTakesTheSnapshotThereIs) {
    FakeCache cache;
    const fs::path a = cache.add_snapshot("aaaa", all_files());
    EXPECT_EQ(find_model("org/whisper-x", cache.env()).folder, a);
    // A stale reference is treated like a missing one, and the search falls back to the snapshot
    // on disk.
    cache.set_main("cccc");  // names a snapshot that is not there
    EXPECT_EQ(find_model("org/whisper-x", cache.env()).folder, a);
}

TEST(FindModel, AMissingOrHalfPresentModelIsASentenceSayingWhatIsMissingAndHowToGetIt) {
    FakeCache cache;
    const std::string intro = "The offline model org/whisper-x is not on this machine: ";
    // Nothing at all.
    auto w = what_of([&] { find_model("org/whisper-x", cache.env()); });
    // Looking backwards from position 0 can only match at the very start, so this requires the
    // message to begin with the intro.
    EXPECT_EQ(w.rfind(intro, 0), 0u) << w;
    EXPECT_NE(w.find("does not hold it"), std::string::npos) << w;
    EXPECT_NE(w.find("huggingface-cli download org/whisper-x"), std::string::npos) << w;
    EXPECT_FALSE(model_present("org/whisper-x", cache.env()));
    // A folder for it, but no snapshot.
    fs::create_directories(cache.repo() / "blobs");
    w = what_of([&] { find_model("org/whisper-x", cache.env()); });
    EXPECT_NE(w.find("no downloaded revision"), std::string::npos) << w;
    // An interrupted download: the weights' link points at a blob never finished, and no tokenizer.
    const fs::path snap = cache.add_snapshot("aaaa", {"config.json", "generation_config.json", "preprocessor_config.json"});
    // The link exists but its target does not. A check that did not follow the link would take the
    // weights for present.
    fs::create_symlink("../../blobs/incomplete", snap / "model.safetensors");
    cache.set_main("aaaa");
    w = what_of([&] { find_model("org/whisper-x", cache.env()); });
    // Everything that is missing is listed in one message, and the tokenizer is named with the
    // pair of files that may replace it.
    EXPECT_NE(w.find("lacks model.safetensors, tokenizer.json (or vocab.json and merges.txt)"), std::string::npos) << w;
    EXPECT_FALSE(model_present("org/whisper-x", cache.env()));
    // An empty weights file is as good as none.
    test::write_file(snap / "tokenizer.json", "{}");
    // The link has to go first: writing through it would create the blob it points at instead of a
    // plain empty file in the snapshot.
    fs::remove(snap / "model.safetensors");
    test::write_file(snap / "model.safetensors", "");
    w = what_of([&] { find_model("org/whisper-x", cache.env()); });
    EXPECT_NE(w.find("lacks model.safetensors"), std::string::npos) << w;
    // A folder that is not there, and one that holds nothing.
    w = what_of([&] { find_model((cache.dir / "nowhere").string(), cache.env()); });
    EXPECT_NE(w.find("there is no folder"), std::string::npos) << w;
    fs::create_directories(cache.dir / "empty");
    w = what_of([&] { find_model((cache.dir / "empty").string(), cache.env()); });
    EXPECT_NE(w.find("holds none of its files"), std::string::npos) << w;
    // Names that would leave the cache.
    w = what_of([&] { find_model("org/../../etc", cache.env()); });
    // The name is refused for its form, before any path is built from it that could lead out of
    // the cache.
    EXPECT_NE(w.find("neither a Hugging Face model name"), std::string::npos) << w;
}

TEST(ModelConfig, ReadsTheRealTinyModelsConfigurationAndItsTensorsFit) {
    const auto files = find_model("openai/whisper-tiny", test::whisper_test_env());
    const ModelConfig c = read_config(files);
    EXPECT_EQ(c.d_model, 384);
    EXPECT_EQ(c.encoder_layers, 4);
    EXPECT_EQ(c.decoder_layers, 4);
    EXPECT_EQ(c.encoder_attention_heads, 6);
    EXPECT_EQ(c.decoder_ffn_dim, 1536);
    EXPECT_EQ(c.vocab_size, 51865);
    EXPECT_EQ(c.decoder_start_token_id, 50258);
    EXPECT_EQ(c.eos_token_id, 50257);
    EXPECT_EQ(c.no_timestamps_token_id, 50363);
    EXPECT_TRUE(c.is_multilingual);
    EXPECT_EQ(c.lang_to_id.at("<|en|>"), 50259);
    EXPECT_EQ(c.task_to_id.at("transcribe"), 50359);
    EXPECT_EQ(c.begin_suppress_tokens, (std::vector<int>{220, 50257}));
    EXPECT_EQ(c.suppress_tokens.size(), 88u);
    EXPECT_EQ(c.n_fft, 400);
    EXPECT_EQ(c.hop_length, 160);
    EXPECT_EQ(c.n_samples, 480000);
    const auto weights = SafetensorsFile::open(files.weights);
    // The real configuration and weights must pass, or the refusals in the next test would prove
    // nothing.
    EXPECT_NO_THROW(check_tensors(*weights, c));
    // The English-only model has no languages to choose from.
    const ModelConfig en = read_config(find_model("openai/whisper-tiny.en", test::whisper_test_env()));
    EXPECT_FALSE(en.is_multilingual);
    // One entry fewer than the multilingual vocabulary, so the size cannot be a constant shared by
    // both models.
    EXPECT_EQ(en.vocab_size, 51864);
    EXPECT_TRUE(en.lang_to_id.empty());
}

TEST(ModelConfig, TensorsThatDoNotFitTheConfigurationAreRefusedByName) {
    const auto files = find_model("openai/whisper-tiny", test::whisper_test_env());
    const auto weights = SafetensorsFile::open(files.weights);
    const ModelConfig real = read_config(files);
    // The change is made to a copy of the configuration while the weights stay as they are; says
    // is the piece of the message that names the tensor at fault.
    struct Case {
        const char* name;
        std::function<void(ModelConfig&)> change;
        const char* says;
    };
    // Layers count from 0, so a fifth encoder layer is looked for as layers.4, while the file ends
    // at layers.3. For the width, the message must give both shapes, 384 in the file against 512
    // in the configuration.
    const std::vector<Case> cases = {
        {"more layers", [](ModelConfig& c) { c.encoder_layers = 5; }, "no tensor model.encoder.layers.4.self_attn.q_proj.weight"},
        {"wider", [](ModelConfig& c) { c.d_model = 512; }, "model.encoder.conv1.weight has the shape [384, 80, 3] where config.json gives [512, 80, 3]"},
        {"other vocabulary", [](ModelConfig& c) { c.vocab_size = 51864; }, "model.decoder.embed_tokens.weight has the shape [51865, 384]"},
        {"other feed-forward", [](ModelConfig& c) { c.decoder_ffn_dim = 2048; }, "model.decoder.layers.0.fc1.weight"},
        {"more mel bins", [](ModelConfig& c) { c.num_mel_bins = 128; }, "conv1.weight"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh copy for each case, so that changes do not add up.
        ModelConfig c = real;
        k.change(c);
        const auto w = what_of([&] { check_tensors(*weights, c); });
        EXPECT_NE(w.find("The model file " + files.weights.string() + " does not fit its configuration"), std::string::npos) << w;
        EXPECT_NE(w.find(k.says), std::string::npos) << w;
    }
}

TEST(ModelConfig, ImplausibleOrDamagedConfigurationIsRefusedNamingTheFile) {
    const auto real = find_model("openai/whisper-tiny", test::whisper_test_env());
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return nlohmann::json::parse(in);
    };
    struct Case {
        const char* name;
        const char* file;  // which of the three
        std::function<void(nlohmann::json&)> change;
        const char* says;
    };
    // Each value breaks one rule. Seven heads do not divide a width of 384, as 7 * 54 is 378 and
    // leaves 6. The vocabulary size of 2 to the power of 40 does not fit a 32-bit integer. The
    // token numbers lie far beyond the 51865 entries. The 128 mel bins are plausible alone but
    // contradict the 80 in config.json.
    const std::vector<Case> cases = {
        {"no width", "config.json", [](auto& j) { j.erase("d_model"); }, "does not give d_model"},
        {"width a word", "config.json", [](auto& j) { j["d_model"] = "wide"; }, "gives d_model as something other than a number"},
        {"zero heads", "config.json", [](auto& j) { j["encoder_attention_heads"] = 0; }, "encoder_attention_heads as 0"},
        {"heads not dividing", "config.json", [](auto& j) { j["decoder_attention_heads"] = 7; }, "attention heads do not divide"},
        {"huge number", "config.json", [](auto& j) { j["vocab_size"] = 1ll << 40; }, "vocab_size out of range"},
        {"end token outside", "config.json", [](auto& j) { j["eos_token_id"] = 99999999; }, "outside its vocabulary"},
        {"suppressed outside", "generation_config.json", [](auto& j) { j["suppress_tokens"] = {1, 2, 999999}; }, "suppresses a token outside"},
        {"languages a list", "generation_config.json", [](auto& j) { j["lang_to_id"] = {1}; }, "lang_to_id as something other than a map"},
        {"mel bins disagree", "preprocessor_config.json", [](auto& j) { j["feature_size"] = 128; }, "128 mel bins where config.json gives 80"},
        {"zero hop", "preprocessor_config.json", [](auto& j) { j["hop_length"] = 0; }, "not positive"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        // Keeps the real weights and tokenizer paths and redirects only the three JSON files to
        // the temporary folder.
        ModelFiles files = real;
        files.config = dir / "config.json";
        files.generation_config = dir / "generation_config.json";
        files.preprocessor_config = dir / "preprocessor_config.json";
        // All three files are written again but only the one named by the case is changed, so the
        // path in the message has to be that of the damaged file.
        for (auto [from, to] : {std::pair{real.config, files.config}, {real.generation_config, files.generation_config},
                                {real.preprocessor_config, files.preprocessor_config}}) {
            auto j = read(from);
            if (to.filename() == k.file) k.change(j);
            test::write_file(to, j.dump());
        }
        const auto w = what_of([&] { read_config(files); });
        EXPECT_NE(w.find((dir / k.file).string()), std::string::npos) << w;
        EXPECT_NE(w.find(k.says), std::string::npos) << w;
    }
    TempDir dir;
    ModelFiles files = real;
    files.config = dir / "config.json";
    // Cut off in the middle of a number, as after an interrupted write: this is no longer JSON, so
    // the message must speak of damage and not of a missing value.
    test::write_file(files.config, "{\"d_model\": 38");
    EXPECT_NE(what_of([&] { read_config(files); }).find("config.json is damaged"), std::string::npos);
}

}  // namespace
}  // namespace zuvo::whisper
