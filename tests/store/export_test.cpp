// Stored entries written out: CSV quoting, Markdown escaping, JSON strings and broken UTF-8.
#include <gmock/gmock.h>

#include "store/export.h"

namespace zuvo::test {
namespace {

// Shared by the CSV, Markdown and JSON tests, whose expected outputs spell these rows out, so a
// change here must be made in all three. Row 8 has no application, which covers the empty column.
const std::vector<SpeechLogRow> kRows = {
    {7, "Hello, \"world\"\nsecond line", std::string("Mail, Terminal"), "2026-06-14 09:30:00"},
    {8, "# not a heading | not a cell *nor bold*", std::nullopt, "2026-06-14 09:31:00"},
};

TEST(Export, CsvQuotesCommasQuotesAndLineBreaks) {
    // The title appears nowhere in CSV. Records end in \r\n, while the break inside the quoted
    // text stays a bare \n.
    EXPECT_EQ(export_phrases(kRows, ExportFormat::csv, "ignored"),
              "id,time,applications,text\r\n"
              "7,2026-06-14 09:30:00,\"Mail, Terminal\",\"Hello, \"\"world\"\"\nsecond line\"\r\n"
              "8,2026-06-14 09:31:00,,# not a heading | not a cell *nor bold*\r\n");
    // The apostrophe goes in before quoting is decided: "\r=1" gets it first, then quotes around
    // both because of the \r. A tab alone forces no quotes. Only the first character counts, so
    // "a=1" stays as it is.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"plain", "plain"}, {"", ""}, {"a\rb", "\"a\rb\""}, {"\"", "\"\"\"\""}, {"é", "é"},
        // What would start a formula in a spreadsheet starts with a quote instead.
        {"=1+2", "'=1+2"}, {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"}, {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"}, {"\t=1", "'\t=1"}, {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""}, {"a=1", "a=1"}, {"'=1", "'=1"},
    };
    for (const auto& [in, out] : fields) EXPECT_EQ(csv_field(in), out) << in;
}

TEST(Export, MarkdownEscapesHeadingsCellBordersAndMarkup) {
    // A table row must stay on one line, hence <br> for the line break, and a bare | would open a
    // fifth column.
    EXPECT_EQ(export_phrases(kRows, ExportFormat::markdown, "Dictation 2026-06-14"),
              "# Dictation 2026-06-14\n\n"
              "| id | time | applications | text |\n"
              "| --- | --- | --- | --- |\n"
              "| 7 | 2026-06-14 09:30:00 | Mail, Terminal | Hello, \"world\"<br>second line |\n"
              "| 8 | 2026-06-14 09:31:00 |  | \\# not a heading \\| not a cell \\*nor bold\\* |\n");
    // \r\n counts as one break and gives a single <br>. The & of the new entities is not escaped
    // again.
    EXPECT_EQ(markdown_cell("<script>&[x](y)\r\n`c`\\"), "&lt;script&gt;&amp;\\[x\\](y)<br>\\`c\\`\\\\");
    EXPECT_EQ(export_phrases({}, ExportFormat::markdown, "Search: x"), "# Search: x\n\nNothing found.\n");
}

TEST(Export, JsonIsValidWithEscapesAndNumbers) {
    // A missing application is written as an empty string, not null, and the id as a bare number.
    EXPECT_EQ(export_phrases(kRows, ExportFormat::json, ""),
              "[\n"
              "  {\"id\": 7, \"time\": \"2026-06-14 09:30:00\", \"applications\": \"Mail, Terminal\", "
              "\"text\": \"Hello, \\\"world\\\"\\nsecond line\"},\n"
              "  {\"id\": 8, \"time\": \"2026-06-14 09:31:00\", \"applications\": \"\", "
              "\"text\": \"# not a heading | not a cell *nor bold*\"}\n"
              "]\n");
    // The space after \x07 ends the hex escape; without it the letters b, a and c would be read as
    // further digits.
    EXPECT_EQ(json_string("tab\tbell\x07 back\\slash"), "\"tab\\tbell\\u0007 back\\\\slash\"");
    EXPECT_EQ(export_phrases({}, ExportFormat::json, ""), "[]\n");
}

TEST(Export, TextIsOneLinePerEntryWithoutTerminalControls) {
    // ESC and the line break become one space each; the rest of the colour sequence stays as
    // harmless text.
    EXPECT_EQ(export_phrases({{9, "a\x1b[31mred\nnext", std::nullopt, "2026-06-14 10:00:00"}}, ExportFormat::text, ""),
              "9  2026-06-14 10:00:00  a [31mred next\n");
}

TEST(Export, TerminalTextHasNoControlsC1ControlsOrBidiOverrides) {
    // One space replaces each character, not each byte: the three bytes e2 80 ae give one. U+00A0,
    // just past the C1 range, is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"evil\x1b]0;PWNED\x07\x1b[2J", "evil ]0;PWNED  [2J"},
        {"csi \xc2\x9b" "31m", "csi  31m"},
        {"nel \xc2\x85 end", "nel   end"},
        {"rlo \xe2\x80\xae" "exe.txt", "rlo  exe.txt"},
        {"lre \xe2\x80\xaa lri \xe2\x81\xa6 pdi \xe2\x81\xa9", "lre   lri   pdi  "},
        {"keep é \xc2\xa0 \xe2\x80\x94 日本", "keep é \xc2\xa0 \xe2\x80\x94 日本"},
        {"broken \xc2", "broken \xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(terminal_text(in), out) << in;
}

TEST(Export, InvalidUtf8BecomesReplacementCharacters) {
    // A truncated C3 gives one replacement, but the three bytes of an encoded surrogate give
    // three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok é 日本", "ok é 日本"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out) << in;
}

TEST(Export, FormatNames) {
    // Names are case-sensitive, and an unknown one gives nullopt instead of a default format.
    EXPECT_EQ(parse_export_format("markdown"), ExportFormat::markdown);
    EXPECT_EQ(parse_export_format("md"), ExportFormat::markdown);
    EXPECT_EQ(parse_export_format("CSV"), std::nullopt);
    EXPECT_EQ(parse_export_format("xml"), std::nullopt);
    EXPECT_STREQ(export_extension(ExportFormat::text), "txt");
}

}  // namespace
}  // namespace zuvo::test
