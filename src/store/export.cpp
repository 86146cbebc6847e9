#include "store/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace zuvo {

// The text appended to `out`, as valid_utf8 and terminal_text give it.
void append_valid_utf8(std::string& out, std::string_view s);
void append_terminal_text(std::string& out, std::string_view text);

namespace {

// `number` matters only to the JSON form, which writes such a cell without quotes; its text must
// therefore be a valid JSON number.
struct Cell {
    std::string text;
    bool number = false;
};

// Each row needs at least as many cells as there are headers, in the same order: the JSON form
// indexes the cells by header position without a check.
struct Table {
    std::vector<std::string> headers;  // also the JSON keys
    std::vector<std::vector<Cell>> rows;
};

Cell num(int64_t v) { return Cell{std::to_string(v), true}; }
Cell txt(std::string v) { return Cell{std::move(v), false}; }
// An absent value becomes an empty cell, so JSON shows "" rather than null and the text form
// leaves the cell out.
Cell opt(const std::optional<std::string>& v) { return Cell{v.value_or(""), false}; }

std::string render(const Table& t, ExportFormat format, const std::string& title) {
    std::ostringstream out;
    ExportWriter writer(out, format, t.headers, title);
    std::vector<std::string> cells;
    std::vector<bool> numbers;
    for (const auto& row : t.rows) {
        cells.clear();
        numbers.clear();
        for (const auto& c : row) {
            cells.push_back(c.text);
            numbers.push_back(c.number);
        }
        writer.row(cells, numbers);
    }
    writer.finish();
    return out.str();
}

// What is written is kept until this much has gathered, then handed to the stream in one write.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

const std::vector<std::string>& phrase_headers() {
    static const std::vector<std::string> headers = {"id", "time", "applications", "text"};
    return headers;
}

ExportWriter::ExportWriter(std::ostream& out, ExportFormat format, std::vector<std::string> headers, std::string title)
    : out_(out), format_(format), headers_(std::move(headers)), title_(std::move(title)) {}

void ExportWriter::write(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() < kWriteChunk) return;
    errno = 0;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    if (!out_) throw OutputError(errno ? std::strerror(errno) : "the output refused a write");
}

void ExportWriter::begin() {
    if (begun_) return;
    begun_ = true;
    std::string out;
    switch (format_) {
    case ExportFormat::csv:
        for (size_t i = 0; i < headers_.size(); ++i) {
            if (i) out += ",";
            out += csv_field(headers_[i]);
        }
        out += "\r\n";
        break;
    case ExportFormat::json: out += "["; break;
    case ExportFormat::markdown:
        out += "# ";
        out += markdown_cell(title_);
        out += "\n\n";
        break;
    case ExportFormat::text:
        if (!title_.empty()) out += terminal_text(title_) + "\n\n";
        break;
    }
    write(out);
}

void ExportWriter::row(const std::vector<std::string>& cells, const std::vector<bool>& numbers) {
    std::vector<std::string_view> views(cells.begin(), cells.end());
    std::vector<char> number(cells.size(), 0);
    for (size_t i = 0; i < numbers.size() && i < number.size(); ++i) number[i] = numbers[i];
    row_of(views.data(), number.data(), views.size());
}

void ExportWriter::phrase(const SpeechLogRow& r) {
    const std::string id = std::to_string(r.id);
    const std::string_view cells[] = {id, r.timestamp,
                                      r.application_name ? std::string_view(*r.application_name) : std::string_view(),
                                      r.speech_text};
    const char numbers[] = {1, 0, 0, 0};
    row_of(cells, numbers, 4);
}

void ExportWriter::row_of(const std::string_view* cells, const char* numbers, size_t count) {
    begin();
    std::string& out = buffer_;
    switch (format_) {
    case ExportFormat::csv:
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ",";
            if (numbers[i]) out += cells[i];
            else out += csv_field(cells[i]);
        }
        out += "\r\n";
        break;
    case ExportFormat::json:
        out += rows_ ? ",\n  {" : "\n  {";
        for (size_t i = 0; i < headers_.size() && i < count; ++i) {
            if (i) out += ", ";
            out += json_string(headers_[i]);
            out += ": ";
            if (numbers[i]) out += cells[i];
            else out += json_string(cells[i]);
        }
        out += "}";
        break;
    case ExportFormat::markdown:
        if (rows_ == 0) {
            out += "|";
            for (const auto& h : headers_) {
                out += " ";
                out += markdown_cell(h);
                out += " |";
            }
            out += "\n|";
            for (size_t i = 0; i < headers_.size(); ++i) out += " --- |";
            out += "\n";
        }
        out += "|";
        for (size_t i = 0; i < count; ++i) {
            out += " ";
            out += markdown_cell(cells[i]);
            out += " |";
        }
        out += "\n";
        break;
    case ExportFormat::text: {
        bool first = true;
        for (size_t i = 0; i < count; ++i) {
            if (cells[i].empty()) continue;
            if (!first) out += "  ";
            first = false;
            append_terminal_text(out, cells[i]);
        }
        out += "\n";
        break;
    }
    }
    ++rows_;
    write({});
}

void ExportWriter::finish() {
    begin();
    if (format_ == ExportFormat::json) write(rows_ == 0 ? "]\n" : "\n]\n");
    if (format_ == ExportFormat::markdown && rows_ == 0) write("Nothing found.\n");
    errno = 0;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    out_.flush();
    if (!out_) throw OutputError(errno ? std::strerror(errno) : "the output refused a write");
}

// The match is exact and case-sensitive. Every extension that export_extension returns is accepted
// here too.
std::optional<ExportFormat> parse_export_format(std::string_view name) {
    if (name == "text" || name == "txt") return ExportFormat::text;
    if (name == "csv") return ExportFormat::csv;
    if (name == "json") return ExportFormat::json;
    if (name == "markdown" || name == "md") return ExportFormat::markdown;
    return std::nullopt;
}

const char* export_extension(ExportFormat format) {
    switch (format) {
    case ExportFormat::csv: return "csv";
    case ExportFormat::json: return "json";
    case ExportFormat::markdown: return "md";
    case ExportFormat::text: break;
    }
    return "txt";
}

void append_valid_utf8(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, most of any text, are taken whole.
        size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc >> 6) == 0x2;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    append_valid_utf8(out, s);
    return out;
}

std::string csv_field(std::string_view text) {
    std::string v;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) v = "'";
    v += valid_utf8(text);
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void append_terminal_text(std::string& out, std::string_view text) {
    const size_t start = out.size();
    append_valid_utf8(out, text);
    // In place: each control becomes one space, so the text only shrinks.
    size_t w = start;
    for (size_t i = start; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            out[w++] = (c < 0x20 || c == 0x7f) ? ' ' : out[i];
            continue;
        }
        const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
        const auto third = i + 2 < out.size() ? static_cast<unsigned char>(out[i + 2]) : 0;
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080..U+009F, CSI among them
            out[w++] = ' ';
            i += 1;
        } else if (c == 0xe2 && ((next == 0x80 && third >= 0xaa && third <= 0xae) ||  // U+202A..U+202E
                                 (next == 0x81 && third >= 0xa6 && third <= 0xa9))) {  // U+2066..U+2069
            out[w++] = ' ';
            i += 2;
        } else {
            out[w++] = out[i];
        }
    }
    out.resize(w);
}

std::string terminal_text(std::string_view text) {
    std::string out;
    append_terminal_text(out, text);
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : valid_utf8(text)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string markdown_cell(std::string_view text) {
    std::string out;
    const std::string v = valid_utf8(text);
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r') {
            // A CR LF pair counts as one line break, so the LF is skipped.
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
            out += "<br>";
        } else if (c == '\n') {
            out += "<br>";
        } else if (c == '&') {
            // Without this, text that already holds "&lt;" would be displayed as "<"; it becomes
            // "&amp;lt;".
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (std::string_view("\\`*_[]#|~!").find(c) != std::string_view::npos) {
            // Read as emphasis, links, headings or cell borders otherwise.
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string export_phrases(const std::vector<SpeechLogRow>& rows, ExportFormat format, const std::string& title) {
    // The cells pushed below must follow this heading order.
    Table t{{"id", "time", "applications", "text"}, {}};
    for (const auto& r : rows) t.rows.push_back({num(r.id), txt(r.timestamp), opt(r.application_name), txt(r.speech_text)});
    return render(t, format, title);
}

std::string export_summaries(const std::vector<TaskRecord>& rows, ExportFormat format, const std::string& title) {
    // The category, due date and completed flag of a summary are not exported.
    Table t{{"id", "created", "title", "description", "priority", "status"}, {}};
    for (const auto& r : rows)
        t.rows.push_back({num(r.id), txt(r.created_at), txt(r.title), opt(r.description), txt(r.priority), txt(r.status)});
    return render(t, format, title);
}

std::string export_actions(const std::vector<ActionRecord>& rows, ExportFormat format, const std::string& title) {
    Table t{{"id", "created", "title", "status", "due"}, {}};
    for (const auto& r : rows)
        t.rows.push_back({num(r.id), txt(r.created_at), txt(r.title), txt(r.status), txt(r.due)});
    return render(t, format, title);
}

}  // namespace zuvo
