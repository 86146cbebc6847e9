#pragma once
// Whisper's tokenizer: byte-level BPE from the model's own files (tokenizer.json, or vocab.json +
// merges.txt + added_tokens.json), with its special tokens by name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zuvo::whisper {

struct ModelFiles;

class Tokenizer {
public:
    // Throws SpeechError naming the file for a missing or damaged one.
    static Tokenizer load(const ModelFiles& files);

    // UTF-8 text of the ids, special tokens skipped; bytes that do not form UTF-8 are replaced.
    std::string decode(const std::vector<int>& ids) const;
    // The ids of plain text (no special tokens recognized in it), as the prompt needs them.
    std::vector<int> encode(std::string_view text) const;
    // The id of a token by name ("<|startoftranscript|>", "<|en|>"), if the vocabulary has it.
    std::optional<int> token_id(std::string_view token) const;
    // "<|en|>" for "en" (and "en-US"); empty when the vocabulary has no such language.
    std::optional<int> language_token(std::string_view code) const;
    bool is_special(int id) const;
    // The token's text as the vocabulary writes it (byte-level characters); "" for an unknown id.
    std::string token_text(int id) const;
    size_t size() const { return id_to_token_.size(); }

private:
    std::vector<std::string> bpe(const std::string& word) const;
    std::unordered_map<std::string, int> token_to_id_;
    std::vector<std::string> id_to_token_;
    std::vector<bool> special_;
    std::unordered_map<std::string, int> merge_rank_;  // "a b" -> rank
    int first_special_ = -1;  // ids from here on are added tokens
};

}  // namespace zuvo::whisper
