/*
 * Turns a command line into one search, export, deletion or count over a phrase store. run_history
 * answers help requests, lets parse build a checked Command, makes sure the store file exists and
 * opens it through Database before the command's own function runs. Search and export share one
 * path: a PhraseQuery goes through all_phrases, and export_phrases renders the rows. Results go to
 * out, errors and indexing progress to err, so redirected output is not mixed with messages.
 */
#include "app/history_cli.h"

#include <chrono>
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "store/database.h"
#include "store/export.h"
#include "store/history.h"
#include "store/search_index.h"
#include "store/search_query.h"

namespace fs = std::filesystem;

namespace zuvo {

const char* const kHistoryUsage =
    R"(Usage: zuvo-history COMMAND [OPTIONS]

Search, export and remove the phrases Zuvo has stored. Safe to use while zuvo runs.

Commands:
  search WORDS... [--from DATE] [--to DATE] [--app NAME] [--format text|csv|json]
                  the phrases holding every word, newest first; words are plain
                  text (quotes, *, -, AND, OR, NEAR are searched as they are)
  export --date DATE [--format markdown|csv|json|text]
                  every phrase of one day, oldest first (default: markdown)
  delete ID       remove one phrase (summaries and action items drawn from it stay)
  stats           phrases per day and application

Options:
  --from DATE, --to DATE   days YYYY-MM-DD, both included
  --app NAME               only phrases spoken while the application NAME was open
  --format FORMAT          output format (search: text by default)
  --db FILE                the store file (default: the store zuvo uses)
  -h, --help               show this text

Exit status: 0 results found (or done), 1 nothing found, 2 usage error or unusable store.
)";

namespace {

// A mistake in the arguments, as opposed to a store that fails. It derives from
// std::runtime_error, so its handler must stand before the one for std::exception, or the user
// would be told that the store cannot be used.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks the shape first and the calendar last: 2023-02-29 has the right shape but is refused,
// while 2024-02-29 passes.
bool valid_day(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    // std::stoi cannot throw here, because the loop above let only digits through.
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(s.substr(0, 4))),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
    return ymd.ok();
}

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
};

// Accepts both "--app NAME" and "--app=NAME". Throws UsageError for an unknown command, an option
// that belongs to another command, a missing value or a malformed day; whether words are allowed
// is left to each command's function.
Command parse(const std::vector<std::string>& args) {
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"search", {"--from", "--to", "--app", "--format", "--db"}},
        {"export", {"--date", "--format", "--db"}},
        {"delete", {"--db"}},
        {"stats", {"--db"}},
    };
    if (args.empty()) throw UsageError("no command given");
    Command c;
    c.name = args[0];
    auto it = allowed.find(c.name);
    if (it == allowed.end()) throw UsageError("unknown command '" + c.name + "'");
    bool only_words = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After a bare "--" everything is a word, so a phrase containing "--app" can be searched
        // for. Arguments with a single dash are words even without it.
        if (!only_words && a == "--") {
            only_words = true;
        } else if (!only_words && a.size() > 2 && a.rfind("--", 0) == 0) {
            std::string name = a, value;
            bool has_value = false;
            // Splits at the first "=", so "--app=a=b" gives the value "a=b". has_value is kept
            // apart from the value because "--app=" gives an empty one and must not swallow the
            // next argument.
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
            if (std::find(it->second.begin(), it->second.end(), name) == it->second.end())
                throw UsageError("'" + name + "' is not an option of " + c.name);
            if (!has_value) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                // The next argument is taken as the value even when it starts with dashes;
                // advancing i keeps it from being read again as an option or a word.
                value = args[++i];
            }
            // A repeated option keeps its last value, and only that value reaches the day check
            // below.
            c.options[name] = value;
        } else {
            c.words.push_back(a);
        }
    }
    for (const char* day : {"--from", "--to", "--date"})
        if (c.options.count(day) && !valid_day(c.options[day]))
            throw UsageError(std::string(day) + " takes a day as YYYY-MM-DD, not '" + c.options[day] + "'");
    return c;
}

std::optional<std::string> option(const Command& c, const std::string& name) {
    auto it = c.options.find(name);
    if (it == c.options.end()) return std::nullopt;
    return it->second;
}

// An unknown format name and a known one this command does not offer get the same error; search,
// for instance, refuses markdown.
ExportFormat format_of(const Command& c, ExportFormat fallback, std::initializer_list<ExportFormat> accepted) {
    auto name = option(c, "--format");
    if (!name) return fallback;
    auto f = parse_export_format(*name);
    if (!f || std::find(accepted.begin(), accepted.end(), *f) == accepted.end())
        throw UsageError("--format does not take '" + *name + "'");
    return *f;
}

// Phrases stored before the index existed are indexed here when zuvo has not done it yet, so
// that a search finds them.
void complete_index(const fs::path& path, std::ostream& err) {
    History history(path);
    const int64_t waiting = history.rows_to_index();
    if (waiting == 0) return;
    err << "Indexing " << waiting << " stored entries for search..." << std::endl;
    // The 5000 is SQLite's busy timeout in milliseconds: a running zuvo may hold the lock, and
    // waiting is better than failing at once.
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE, 5000);
    // Each batch is followed by merge steps until none has work left, and only then comes the next
    // batch.
    while (index_batch(db, path, 2000) > 0) {
        while (merge_index_step(db, path, 2000) > 0) {
        }
    }
}

// Every phrase the query finds, read a thousand at a time.
std::vector<SpeechLogRow> all_phrases(const History& history, const PhraseQuery& q) {
    std::vector<SpeechLogRow> rows;
    constexpr int kPage = 1000;
    for (int page = 1;; ++page) {
        auto [part, total] = history.phrases(q, page, kPage);
        rows.insert(rows.end(), part.begin(), part.end());
        // A short page is the last one. The total spares an extra read when the count is an exact
        // multiple: with 2000 rows the loop ends after page two instead of fetching an empty
        // third.
        if (part.size() < static_cast<size_t>(kPage) || static_cast<int64_t>(rows.size()) >= total) break;
    }
    return rows;
}

int search(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    std::string words;
    for (const auto& w : c.words) words += (words.empty() ? "" : " ") + w;
    PhraseQuery q;
    q.words = words;
    // Called only as a check, its result dropped: words without a letter or digit are refused
    // before any indexing starts.
    if (!build_match_query(words, false)) throw UsageError("search needs at least one word of letters or digits");
    q.from = option(c, "--from");
    q.to = option(c, "--to");
    q.application = option(c, "--app");
    const auto format = format_of(c, ExportFormat::text, {ExportFormat::text, ExportFormat::csv, ExportFormat::json});
    complete_index(path, err);
    auto rows = all_phrases(History(path), q);
    out << export_phrases(rows, format, "");
    return rows.empty() ? 1 : 0;
}

int export_day(const Command& c, const fs::path& path, std::ostream& out) {
    if (!c.words.empty()) throw UsageError("export takes no words");
    auto day = option(c, "--date");
    if (!day) throw UsageError("export needs --date YYYY-MM-DD");
    const auto format = format_of(c, ExportFormat::markdown,
                                  {ExportFormat::markdown, ExportFormat::csv, ExportFormat::json, ExportFormat::text});
    PhraseQuery q;
    // Both ends of the range are included, so the same day twice selects exactly that day.
    q.from = q.to = day;
    auto rows = all_phrases(History(path), q);
    std::reverse(rows.begin(), rows.end());  // a day reads from its morning on
    out << export_phrases(rows, format, "Dictation " + *day);
    return rows.empty() ? 1 : 0;
}

int delete_phrase(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    if (c.words.size() != 1) throw UsageError("delete takes one phrase id");
    const std::string& id = c.words[0];
    // Eighteen digits are at most 999999999999999999, which fits a 64-bit integer, so std::stoll
    // below cannot overflow. Signs and spaces are refused too.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("'" + id + "' is not a phrase id");
    if (!History(path).delete_phrase(std::stoll(id))) {
        err << "No phrase with id " << id << "." << std::endl;
        return 1;
    }
    out << "Deleted phrase " << id << "." << std::endl;
    return 0;
}

int stats(const Command& c, const fs::path& path, std::ostream& out) {
    if (!c.words.empty()) throw UsageError("stats takes no words");
    const auto counts = History(path).stats();
    std::string day;
    int64_t total = 0;
    for (const auto& row : counts) {
        // Rows of one day must arrive together, or its heading would be printed again.
        if (row.day != day) {
            day = row.day;
            out << (day.empty() ? std::string("(no date)") : day) << "\n";
        }
        out << "  " << row.phrases << "\t" << valid_utf8(row.application.empty() ? "(none)" : row.application) << "\n";
        total += row.phrases;
    }
    return counts.empty() ? 1 : 0;
}

}  // namespace

int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const fs::path& default_db) {
    // Looked for before parsing, so help appears even beside an unknown command or a bad option.
    // The scan stops at "--", which lets "search -- --help" search for that text.
    for (const auto& a : args)
        if (a == "--") break;
        else if (a == "-h" || a == "--help") {
            out << kHistoryUsage;
            return 0;
        }
    Command c;
    try {
        c = parse(args);
    } catch (const UsageError& e) {
        err << "zuvo-history: " << e.what() << "\nTry 'zuvo-history --help'." << std::endl;
        return 2;
    }
    const fs::path path = option(c, "--db") ? fs::path(*option(c, "--db")) : default_db;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // so a mistyped --db ends here, before Database is given the path.
    if (!fs::is_regular_file(path, ec)) {
        err << "zuvo-history: there is no store file '" << path.string() << "'"
            << (fs::exists(path, ec) ? " (it is not a regular file)" : "") << "." << std::endl;
        return 2;
    }
    try {
        Database store(path);  // brings an older store's schema up to date
        if (c.name == "search") return search(c, path, out, err);
        if (c.name == "export") return export_day(c, path, out);
        if (c.name == "delete") return delete_phrase(c, path, out, err);
        // Only stats is left: parse has refused every name outside its table.
        return stats(c, path, out);
    } catch (const UsageError& e) {
        err << "zuvo-history: " << e.what() << "\nTry 'zuvo-history --help'." << std::endl;
    } catch (const std::exception& e) {
        err << "zuvo-history: the store file '" << path.string() << "' cannot be used: " << e.what() << std::endl;
    }
    // Both handlers above end here, so a late usage error and an unusable store give the same
    // status.
    return 2;
}

}  // namespace zuvo
