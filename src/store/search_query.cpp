#include "store/search_query.h"

namespace zuvo {

namespace {

bool word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

}  // namespace

std::vector<std::string> search_words(std::string_view text, size_t limit) {
    std::vector<std::string> words;
    std::string current;
    for (char ch : text) {
        if (words.size() >= limit) return words;
        if (word_byte(static_cast<unsigned char>(ch))) {
            current += ch;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty() && words.size() < limit) words.push_back(std::move(current));
    return words;
}

std::optional<std::string> build_match_query(std::string_view text, bool prefix_last) {
    const auto words = search_words(text, kMaxSearchWords);
    if (words.empty()) return std::nullopt;
    std::string query;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) query += ' ';
        // A word holds no ASCII punctuation, so no quote needs doubling inside the string.
        query += '"';
        query += words[i];
        query += '"';
    }
    if (prefix_last) query += '*';
    return query;
}

}  // namespace zuvo
