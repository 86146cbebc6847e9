#pragma once
// Stored entries written out as plain text, CSV (RFC 4180), JSON or Markdown: for the terminal
// program and the notes window's Export. Texts come from speech and from an outside service, so
// every format escapes what it must, and invalid UTF-8 becomes U+FFFD.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <ostream>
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

// Writes a table row by row as the rows come, so that any number of rows costs the memory of one.
// Throws OutputError as soon as the stream refuses a write (a full disk, a closed file).
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExportWriter {
public:
    ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> headers, std::string title);
    // One row, a cell per header; `numbers` marks the cells JSON writes as numbers.
    void row(const std::vector<std::string>& cells, const std::vector<bool>& numbers = {});
    void phrase(const SpeechLogRow& r);
    // The closing part of the format, then the stream's flush.
    void finish();
    int64_t rows() const { return rows_; }

private:
    void begin();
    void row_of(const std::string_view* cells, const char* numbers, size_t count);
    void write(std::string_view text);
    std::ostream& out_;
    ExportFormat format_;
    std::vector<std::string> headers_;
    std::string title_;
    int64_t rows_ = 0;
    bool begun_ = false;
    std::string buffer_;
};

// The headers of a phrase table, in the order ExportWriter::phrase writes its cells.
const std::vector<std::string>& phrase_headers();

// `title` heads the Markdown and text forms ("Dictation 2026-06-14").
std::string export_phrases(const std::vector<SpeechLogRow>& rows, ExportFormat format, const std::string& title);
std::string export_summaries(const std::vector<TaskRecord>& rows, ExportFormat format, const std::string& title);
std::string export_actions(const std::vector<ActionRecord>& rows, ExportFormat format, const std::string& title);

// The pieces, for tests and other tables.
std::string valid_utf8(std::string_view text);
// A CSV cell; one that starts with =, +, -, @, a tab or a carriage return gets a leading ' so
// that a spreadsheet shows it as text instead of running it as a formula.
std::string csv_field(std::string_view text);
// Text for a terminal line: valid UTF-8 with C0 and C1 controls (escape sequences among them),
// line breaks and the bidirectional overrides and isolates turned into spaces.
std::string terminal_text(std::string_view text);
std::string json_string(std::string_view text);
std::string markdown_cell(std::string_view text);

}  // namespace zuvo
