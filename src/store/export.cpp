/*
 * Turns lists of stored phrases, summaries or action items into one string of text, CSV, JSON or
 * Markdown. Each export function fills a small table of headings and cells, and a shared renderer
 * writes that table in the chosen format. The renderer passes headings and text cells through the
 * escaper of that format, and each escaper repairs the UTF-8 before it looks at single characters.
 * No state is kept between calls, so the functions can be called in any order.
 */
#include "store/export.h"

#include <cstdio>

namespace zuvo {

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

// One line of the text form: control characters (terminal escapes included) and line breaks
// become spaces.
std::string one_line(std::string_view text) {
    std::string out = valid_utf8(text);
    // Working byte by byte cannot split a character, because the bytes of multi-byte UTF-8
    // characters are all 0x80 or above.
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string render(const Table& t, ExportFormat format, const std::string& title) {
    std::string out;
    switch (format) {
    case ExportFormat::csv: {
        for (size_t i = 0; i < t.headers.size(); ++i) {
            if (i) out += ",";
            out += csv_field(t.headers[i]);
        }
        // The header line is written even when there are no rows.
        out += "\r\n";
        for (const auto& row : t.rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                if (i) out += ",";
                out += csv_field(row[i].text);
            }
            out += "\r\n";
        }
        break;
    }
    case ExportFormat::json: {
        out += "[";
        for (size_t r = 0; r < t.rows.size(); ++r) {
            // The comma goes before every object but the first, so none trails the last one, which
            // JSON forbids. No rows at all give "[]".
            out += r ? ",\n  {" : "\n  {";
            for (size_t i = 0; i < t.headers.size(); ++i) {
                if (i) out += ", ";
                out += json_string(t.headers[i]);
                out += ": ";
                out += t.rows[r][i].number ? t.rows[r][i].text : json_string(t.rows[r][i].text);
            }
            out += "}";
        }
        out += t.rows.empty() ? "]\n" : "\n]\n";
        break;
    }
    case ExportFormat::markdown: {
        out += "# ";
        out += markdown_cell(title);
        out += "\n\n";
        if (t.rows.empty()) {
            out += "Nothing found.\n";
            break;
        }
        out += "|";
        for (const auto& h : t.headers) {
            out += " ";
            out += markdown_cell(h);
            out += " |";
        }
        out += "\n|";
        for (size_t i = 0; i < t.headers.size(); ++i) out += " --- |";
        out += "\n";
        for (const auto& row : t.rows) {
            out += "|";
            for (const auto& c : row) {
                out += " ";
                out += markdown_cell(c.text);
                out += " |";
            }
            out += "\n";
        }
        break;
    }
    case ExportFormat::text: {
        // An empty title drops the heading and the blank line after it.
        if (!title.empty()) out += one_line(title) + "\n\n";
        for (const auto& row : t.rows) {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i) {
                // Empty cells are skipped together with their gap, so the position of a value in
                // the line does not tell its column.
                if (row[i].text.empty()) continue;
                if (!line.empty()) line += "  ";
                line += one_line(row[i].text);
            }
            out += line + "\n";
        }
        break;
    }
    }
    return out;
}

}  // namespace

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

// Copies well-formed sequences and puts U+FFFD in place of each byte that does not start one. The
// bytes E2 82 41 give two U+FFFD and then "A".
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
        // stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // This bound keeps the reads of s[i + k] below inside the text when a sequence is cut off
        // at the end.
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc >> 6) == 0x2;
            // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xE9. C0 AF gives 0x2F,
            // which fails the overlong test below.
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
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // kept.
            ++i;
        }
    }
    return out;
}

std::string csv_field(std::string_view text) {
    std::string v = valid_utf8(text);
    // Quotes are added only where a comma, quote or line break needs them: say "hi" becomes "say
    // ""hi""".
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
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
