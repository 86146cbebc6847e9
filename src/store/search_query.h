#pragma once
// The user's search words turned into a full-text query. Whatever is typed is searched as text:
// every word becomes a quoted string, so quotes, '*', '-', NEAR, AND, OR, NOT, parentheses, '^',
// ':' and column names never act as query syntax and can never make the query fail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo {

// The words of a search: runs of ASCII letters and digits and of non-ASCII characters (the
// index's own tokenizer splits those further). ASCII punctuation and spaces separate words.
// At most `limit` words are collected.
std::vector<std::string> search_words(std::string_view text, size_t limit = SIZE_MAX);

// The most words a search uses. Each word costs the index a pass over its entries, so a query of
// thousands of words (a pasted page) would hold a reader, or the notes window, for many seconds;
// no one looks for a phrase by more words than this.
inline constexpr size_t kMaxSearchWords = 32;

// A MATCH expression that finds the rows holding every word; with prefix_last the last word may
// also be the start of a longer one. Only the first kMaxSearchWords words count. Absent when the
// text holds no word.
std::optional<std::string> build_match_query(std::string_view text, bool prefix_last);

}  // namespace zuvo
