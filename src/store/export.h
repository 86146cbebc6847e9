#pragma once
// Stored entries written out as plain text, CSV (RFC 4180), JSON or Markdown: for the terminal
// program and the notes window's Export. Texts come from speech and from an outside service, so
// every format escapes what it must, and invalid UTF-8 becomes U+FFFD.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace zuvo {

enum class ExportFormat { text, csv, json, markdown };

// "text", "csv", "json", "markdown" (or "md").
std::optional<ExportFormat> parse_export_format(std::string_view name);
// The usual file name extension, without the dot.
const char* export_extension(ExportFormat format);

// `title` heads the Markdown and text forms ("Dictation 2026-06-14").
std::string export_phrases(const std::vector<SpeechLogRow>& rows, ExportFormat format, const std::string& title);
std::string export_summaries(const std::vector<TaskRecord>& rows, ExportFormat format, const std::string& title);
std::string export_actions(const std::vector<ActionRecord>& rows, ExportFormat format, const std::string& title);

// The pieces, for tests and other tables.
std::string valid_utf8(std::string_view text);
std::string csv_field(std::string_view text);
std::string json_string(std::string_view text);
std::string markdown_cell(std::string_view text);

}  // namespace zuvo
