/*
 * Turns text into token ids and back with byte-level BPE, using the vocabulary and merges from the
 * model's own files. load fills the tables once and the other methods only read them. encode cuts
 * text into pieces, writes each piece's UTF-8 bytes in a printable alphabet, joins the characters
 * by merge rank in bpe and looks up the ids. decode goes the other way, from ids to token strings
 * to bytes, and repairs the UTF-8 only at the end, because one character can be spread over
 * several tokens.
 */
#include "speech/whisper/tokenizer.h"

#include <array>
#include <fstream>
#include <limits>
#include <sstream>

#include <QRegularExpression>
#include <QString>
#include <nlohmann/json.hpp>

#include "speech/engine.h"
#include "speech/whisper/model_files.h"

namespace zuvo::whisper {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// GPT-2's byte-level alphabet: every byte as a printable character, so that a token is a string.
struct ByteAlphabet {
    std::array<std::string, 256> encode;       // byte -> UTF-8 of its character
    std::unordered_map<uint32_t, uint8_t> decode;  // code point -> byte
    ByteAlphabet() {
        int n = 0;
        for (int b = 0; b < 256; ++b) {
            // Printable bytes keep their own code point and the others are numbered from 256 in
            // byte order. The space is the 33rd of those, so it becomes 256 + 32 = 288 (U+0120).
            // The vocabulary is written in this mapping, so a change here would make lookups miss.
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            const uint32_t cp = printable ? static_cast<uint32_t>(b) : static_cast<uint32_t>(256 + n++);
            encode[b] = utf8(cp);
            decode[cp] = static_cast<uint8_t>(b);
        }
    }
    // Covers code points up to U+FFFF. The alphabet needs no more than two bytes, as 68 bytes are
    // renumbered and the highest code point is 323.
    static std::string utf8(uint32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }
};

// Built on the first call and shared from then on; C++ makes that first initialization safe across
// threads.
const ByteAlphabet& alphabet() {
    static const ByteAlphabet a;
    return a;
}

// The code points of valid UTF-8 (the vocabulary's own strings); stops at anything malformed.
std::vector<uint32_t> code_points(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; 0 marks a continuation byte or one that cannot start a
        // character.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) break;
        // The mask keeps the lead byte's payload bits, five of them for a length of 2. C4 A0 gives
        // 4, then (4 << 6) | 0x20 = 288, the alphabet's space.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The characters of a byte-level string, each as its own UTF-8 string.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone, so the input must be well-formed, as encode's
        // alphabet makes it. For a cut last character substr returns what is left and the loop
        // ends.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

// Invalid UTF-8 (a character cut between two tokens) becomes U+FFFD, as the reference decoder does.
std::string valid_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // C0 and C1 could only begin overlong forms, and F5 upwards would go past U+10FFFF, so
        // these get length 0.
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len >= 3) {
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            if (c == 0xE0 && c1 < 0xA0) ok = false;  // overlong
            if (c == 0xED && c1 >= 0xA0) ok = false;  // surrogate
            // The first check refuses overlong four-byte forms, the second code points past
            // U+10FFFF.
            if (c == 0xF0 && c1 < 0x90) ok = false;
            if (c == 0xF4 && c1 >= 0x90) ok = false;
        }
        if (ok) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the broken sequence's continuation bytes as one replacement.
            ++i;
            // At most len - 1 continuation bytes go with the broken lead: E2 82 41 becomes one
            // U+FFFD and then "A". A stray continuation byte has len 0, so it gets a replacement
            // of its own.
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

[[noreturn]] void damaged(const fs::path& path, const std::string& why) {
    throw SpeechError("The model file " + path.string() + " is damaged: " + why + ".");
}

}  // namespace

// Reads either layout into the same three collections, tokenizer.json winning when its path is
// set, and builds the lookup tables afterwards. The id tables can only be sized once the
// vocabulary and the added tokens are both in, since either may hold the highest id.
Tokenizer Tokenizer::load(const ModelFiles& files) {
    Tokenizer t;
    std::vector<std::pair<int, std::string>> added;  // id, content
    std::vector<std::pair<std::string, std::string>> merges;
    fs::path vocab_file;
    auto take_vocab = [&](const json& vocab, const fs::path& file) {
        if (!vocab.is_object()) damaged(file, "its vocabulary is not a map");
        for (auto it = vocab.begin(); it != vocab.end(); ++it) {
            // The upper limit keeps ids within int and bounds memory: id_to_token_ is sized by the
            // highest id, so a single huge one would allocate a huge table.
            if (!it.value().is_number_integer() || it.value().get<int64_t>() < 0 || it.value().get<int64_t>() > 10'000'000)
                damaged(file, "its vocabulary gives " + it.key() + " an id that is not a number");
            t.token_to_id_[it.key()] = it.value().get<int>();
        }
        // Kept for the empty-vocabulary message, which is thrown after both layouts have joined
        // again.
        vocab_file = file;
    };
    auto take_merge = [&](const std::string& line, const fs::path& file) {
        // "t h" gives "t" and "h"; a line with nothing on either side of its first space is
        // refused. A space can separate the symbols because the alphabet writes the space byte as
        // another character.
        const auto sp = line.find(' ');
        if (sp == std::string::npos || sp == 0 || sp + 1 >= line.size()) damaged(file, "a merge is not two symbols");
        merges.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    };
    if (!files.tokenizer_json.empty()) {
        const auto& file = files.tokenizer_json;
        const json j = read_model_json(file);
        const auto model = j.find("model");
        if (model == j.end() || !model->is_object() || !model->contains("vocab") || !model->contains("merges"))
            damaged(file, "it has no BPE model");
        if (model->value("type", "BPE") != "BPE") damaged(file, "its model is not BPE");
        take_vocab((*model)["vocab"], file);
        const auto& m = (*model)["merges"];
        if (!m.is_array()) damaged(file, "its merges are not a list");
        for (const auto& e : m) {
            // A merge may be one string, "t h", or a pair, ["t", "h"]; both end up as the same two
            // symbols.
            if (e.is_string()) {
                take_merge(e.get<std::string>(), file);
            } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
                merges.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
            } else {
                damaged(file, "a merge is not two symbols");
            }
        }
        // A missing list is accepted, but a malformed entry in it refuses the file.
        if (auto a = j.find("added_tokens"); a != j.end() && a->is_array()) {
            for (const auto& e : *a) {
                if (!e.is_object() || !e.contains("id") || !e.contains("content") || !e["id"].is_number_integer() ||
                    !e["content"].is_string() || e["id"].get<int64_t>() < 0 || e["id"].get<int64_t>() > 10'000'000)
                    damaged(file, "an added token lacks its id or text");
                added.emplace_back(e["id"].get<int>(), e["content"].get<std::string>());
            }
        }
    } else {
        take_vocab(read_model_json(files.vocab_json), files.vocab_json);
        std::ifstream in(files.merges_txt, std::ios::binary);
        if (!in) throw SpeechError("The model file " + files.merges_txt.string() + " cannot be read.");
        std::string line;
        while (std::getline(in, line)) {
            // The stream is binary, so CRLF line ends keep their '\r'. Left in place it would
            // become part of the second symbol, and that merge would not match.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only "#version" lines are skipped, not everything starting with '#', since '#' is
            // also an ordinary symbol that merges can begin with.
            if (line.empty() || line.rfind("#version", 0) == 0) continue;
            take_merge(line, files.merges_txt);
        }
        if (!files.added_tokens_json.empty()) {
            const json a = read_model_json(files.added_tokens_json);
            for (auto it = a.begin(); it != a.end(); ++it) {
                if (!it.value().is_number_integer() || it.value().get<int64_t>() < 0 || it.value().get<int64_t>() > 10'000'000)
                    damaged(files.added_tokens_json, "the token " + it.key() + " has an id that is not a number");
                added.emplace_back(it.value().get<int>(), it.key());
            }
        }
    }
    if (t.token_to_id_.empty()) damaged(vocab_file, "its vocabulary is empty");

    // Every token the vocabulary names, by id; Whisper's control tokens ("<|...|>") are all special,
    // timestamps included, and never part of the text.
    int max_id = 0;
    for (const auto& [tok, id] : t.token_to_id_) max_id = std::max(max_id, id);
    for (const auto& [id, tok] : added) max_id = std::max(max_id, id);
    // Ids that no token claims keep an empty string, so decode adds nothing for them.
    t.id_to_token_.assign(static_cast<size_t>(max_id) + 1, std::string());
    t.special_.assign(t.id_to_token_.size(), false);
    for (const auto& [tok, id] : t.token_to_id_) t.id_to_token_[id] = tok;
    // Runs after the vocabulary loop so that an added token's text wins when both name the same
    // id.
    for (const auto& [id, tok] : added) {
        t.id_to_token_[id] = tok;
        t.token_to_id_[tok] = id;
    }
    for (size_t id = 0; id < t.id_to_token_.size(); ++id) {
        const auto& tok = t.id_to_token_[id];
        // The length check keeps out "<|>", whose single bar would match both the prefix and the
        // suffix.
        if (tok.size() >= 4 && tok.rfind("<|", 0) == 0 && tok.compare(tok.size() - 2, 2, "|>") == 0) {
            t.special_[id] = true;
            if (t.first_special_ < 0) t.first_special_ = static_cast<int>(id);
        }
    }
    t.merge_rank_.reserve(merges.size());
    // The position in the file is the rank, lower meaning earlier. emplace keeps the first entry,
    // so a repeated pair holds its better rank. The key's form, with one space between, must stay
    // the same as in bpe.
    for (size_t i = 0; i < merges.size(); ++i)
        t.merge_rank_.emplace(merges[i].first + " " + merges[i].second, static_cast<int>(i));
    return t;
}

// Starts from single characters and in each round joins the neighbouring pair of lowest rank,
// until no pair is in the table. With "l o" at rank 0 and "lo w" at rank 1, "low" goes from l, o,
// w to lo, w and then low. Each round leaves at least one part fewer, so the loop ends; an empty
// word gives no parts.
std::vector<std::string> Tokenizer::bpe(const std::string& word) const {
    std::vector<std::string> parts = characters(word);
    while (parts.size() > 1) {
        int best = std::numeric_limits<int>::max();
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = merge_rank_.find(parts[i] + " " + parts[i + 1]);
            if (it != merge_rank_.end() && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == std::numeric_limits<int>::max()) break;
        // Merge every occurrence of the best pair, left to right, as the reference does.
        const std::string a = parts[at], b = parts[at + 1];
        std::vector<std::string> next;
        next.reserve(parts.size());
        for (size_t i = 0; i < parts.size();) {
            if (i + 1 < parts.size() && parts[i] == a && parts[i + 1] == b) {
                next.push_back(a + b);
                // Both parts are used up, so overlapping pairs are not joined twice: a, a, a
                // becomes aa, a.
                i += 2;
            } else {
                next.push_back(parts[i++]);
            }
        }
        parts = std::move(next);
    }
    return parts;
}

// The order of the alternatives in the expression matters. \s+(?!\S) comes before \s+ so that a
// run of spaces leaves its last one to the following word: "a  b" with two spaces is cut into "a",
// " " and " b".
std::vector<int> Tokenizer::encode(std::string_view text) const {
    // GPT-2's pre-tokenization: contractions, letters, numbers, other symbols, each with one leading
    // space, and runs of white space.
    static const QRegularExpression pieces(
        QStringLiteral(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    std::vector<int> ids;
    // Qt replaces malformed UTF-8 here, so the pieces turned back into bytes below are
    // well-formed.
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto& abc = alphabet();
    for (auto it = pieces.globalMatch(s); it.hasNext();) {
        const QByteArray piece = it.next().captured(0).toUtf8();
        std::string word;
        // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
        for (char c : piece) word += abc.encode[static_cast<unsigned char>(c)];
        for (const auto& part : bpe(word)) {
            auto found = token_to_id_.find(part);
            if (found != token_to_id_.end()) {
                ids.push_back(found->second);
            } else {
                // Not in the vocabulary (a damaged one): fall back to its single characters.
                for (const auto& ch : characters(part))
                    if (auto f = token_to_id_.find(ch); f != token_to_id_.end()) ids.push_back(f->second);
            }
        }
    }
    return ids;
}

// Bytes from the whole list are gathered before the repair: if "é" is split into tokens for C3 and
// A9, repairing each token alone would give two replacement characters. Negative and unknown ids
// are passed over like special ones.
std::string Tokenizer::decode(const std::vector<int>& ids) const {
    const auto& abc = alphabet();
    std::string bytes;
    for (int id : ids) {
        if (id < 0 || static_cast<size_t>(id) >= id_to_token_.size() || special_[id]) continue;
        for (uint32_t cp : code_points(id_to_token_[id])) {
            auto b = abc.decode.find(cp);
            // A character outside the alphabet stands for no byte and adds nothing.
            if (b != abc.decode.end()) bytes += static_cast<char>(b->second);
        }
    }
    return valid_utf8(bytes);
}

// The match is exact and case-sensitive, and covers ordinary and added tokens alike.
std::optional<int> Tokenizer::token_id(std::string_view token) const {
    auto it = token_to_id_.find(std::string(token));
    if (it == token_to_id_.end()) return std::nullopt;
    return it->second;
}

// Cuts at the first '-' or '_' and lowers the case, so "pt_BR" asks for "<|pt|>". An empty code,
// or one that starts with a separator, gives nothing.
std::optional<int> Tokenizer::language_token(std::string_view code) const {
    std::string c(code.substr(0, code.find_first_of("-_")));
    for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.empty()) return std::nullopt;
    return token_id("<|" + c + "|>");
}

// An id outside the table is answered with false, not treated as an error.
bool Tokenizer::is_special(int id) const {
    return id >= 0 && static_cast<size_t>(id) < special_.size() && special_[id];
}

// Special tokens are returned too, unlike in decode, and the alphabet's characters are not turned
// back into bytes.
std::string Tokenizer::token_text(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= id_to_token_.size()) return {};
    return id_to_token_[id];
}

}  // namespace zuvo::whisper
