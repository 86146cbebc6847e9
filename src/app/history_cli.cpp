/*
 * Runs one zuvo-history command line against the phrase store and turns its ending into an exit
 * status. run_history answers help and version first, then parse checks the arguments, the store
 * path is settled and looked at, and one handler does the work. search and export fill a
 * PhraseQuery and pass the rows from History to an ExportWriter as they come; delete and stats ask
 * History directly. The handlers throw their usage errors before they open the store. Failures
 * travel as exceptions up to run_history, which gives one message on err and status 2, while
 * results go to out.
 */
#include "app/history_cli.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/paths.h"
#include "store/database.h"
#include "store/export.h"
#include "store/history.h"
#include "store/search_query.h"

namespace fs = std::filesystem;

namespace zuvo {

// Written by hand, so it has to be changed together with the option table in parse, the format
// lists given to format_of and the limit kMaxSearchWords.
const char* const kHistoryUsage =
    R"(Usage: zuvo-history COMMAND [OPTIONS]

Search, export and remove the phrases Zuvo has stored. Safe to use while zuvo runs.

Commands:
  search WORDS... [--from DATE] [--to DATE] [--app NAME] [--format text|csv|json]
                  the phrases holding every word (at most 32), newest first; words
                  are plain text (quotes, *, -, AND, OR, NEAR are searched as they are)
  export [--date DATE | --from DATE --to DATE] [--format markdown|csv|json|text]
                  the phrases of one day, of the days from one to another (either
                  may be left out), or every phrase; oldest first (default: markdown)
  delete ID       remove one phrase (summaries and action items drawn from it stay)
  stats           phrases per day and application

Options:
  --from DATE, --to DATE   days YYYY-MM-DD, both included
  --date DATE              one day YYYY-MM-DD
  --app NAME               only phrases spoken while the application NAME was open
  --format FORMAT          output format (search: text by default)
  --db FILE                the store file (default: the store zuvo uses)
  -h, --help               show this text
  --version                show the version

CSV: a cell that starts with =, +, -, @, a tab or a carriage return is written with a
leading ' so that a spreadsheet shows it as text and never runs it as a formula.

Nothing is written to the store except by delete; a file that is not a Zuvo store is refused.

Results go to standard output; messages, and the reason when nothing was found, to
standard error. Times are shown to the second (text, markdown) or as stored (csv, json).

Exit status: 0 results found (or done), 1 nothing found (also: no store yet), 2 usage
error, unusable store or output that could not be written (a full disk: what was written
is incomplete).
)";

namespace {

// A type of its own lets run_history add the pointer to --help. Its catch clause must stand before
// the one for std::exception, which would report a mistyped option as a failure of the store.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks the shape first and the calendar after it: 2026-6-14 fails on its length, 2026-02-30 has
// the right shape and fails at ok().
bool valid_day(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    // Digits alone may reach std::stoi below: it throws on letters, and would take a sign or a
    // leading space as part of a number.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(s.substr(0, 4))),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
    return ymd.ok();
}

// options is keyed by the name with its dashes, as in "--from". How many words a command takes is
// not decided here; each handler checks that itself.
struct Command {
    std::string name;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
};

// Splits the arguments into words and options and throws UsageError at the first one it cannot
// place. An argument with a single dash, such as -5, counts as a word after the command name.
Command parse(const std::vector<std::string>& args) {
    // Both the list of commands and the options each one takes. A new command needs an entry here
    // and a branch in run_history, whose last else runs stats.
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"search", {"--from", "--to", "--app", "--format", "--db"}},
        {"export", {"--date", "--from", "--to", "--format", "--db"}},
        {"delete", {"--db"}},
        {"stats", {"--db"}},
    };
    if (args.empty()) throw UsageError("no command given");
    Command c;
    c.name = args[0];
    auto it = allowed.find(c.name);
    if (it == allowed.end() && c.name.size() > 1 && c.name[0] == '-')
        throw UsageError("unknown option '" + c.name + "'");
    if (it == allowed.end()) throw UsageError("unknown command '" + c.name + "'");
    bool only_words = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" the rest are words, so "search -- --from" looks for the text --from. A second
        // "--" is a word too.
        if (!only_words && a == "--") {
            only_words = true;
        } else if (!only_words && a.size() > 2 && a.rfind("--", 0) == 0) {
            std::string name = a, value;
            bool has_value = false;
            // Cut at the first equals sign only: "--app=a=b" gives the value "a=b", and "--app="
            // gives an empty value that still counts as given.
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
            if (std::find(it->second.begin(), it->second.end(), name) == it->second.end())
                throw UsageError("'" + name + "' is not an option of " + c.name);
            if (!has_value) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                // Moving i on here keeps the value from being read again as a word or an option in
                // the next round.
                value = args[++i];
            }
            // An option given twice keeps its last value.
            c.options[name] = value;
        } else {
            c.words.push_back(a);
        }
    }
    // Runs after the loop, so only the value that was kept is checked. count() comes first because
    // operator[] would add an empty entry for an option that was not given, and option() would
    // then report it as present.
    for (const char* day : {"--from", "--to", "--date"})
        if (c.options.count(day) && !valid_day(c.options[day]))
            throw UsageError(std::string(day) + " takes a day as YYYY-MM-DD, not '" + c.options[day] + "'");
    return c;
}

// An absent option gives nullopt, which the callers tell apart from one given with an empty value.
std::optional<std::string> option(const Command& c, const std::string& name) {
    auto it = c.options.find(name);
    if (it == c.options.end()) return std::nullopt;
    return it->second;
}

// The forms people read show a time to the second; CSV and JSON keep it as stored, for programs.
void write_phrase(ExportWriter& writer, ExportFormat format, const SpeechLogRow& row) {
    const auto fraction = row.timestamp.find('.');
    if (fraction == std::string::npos || format == ExportFormat::csv || format == ExportFormat::json) {
        writer.phrase(row);
        return;
    }
    // The row belongs to the caller and is const, so the cut is made on a copy: "2026-06-14
    // 09:30:15.250" is shown as "2026-06-14 09:30:15".
    SpeechLogRow shown = row;
    shown.timestamp.resize(fraction);
    writer.phrase(shown);
}

// " on 2026-06-14 with Mail open": what narrowed a search or export that found nothing.
std::string narrowed_by(const PhraseQuery& q) {
    std::string text;
    // q.from is tested before the comparison because two empty optionals are equal as well, and
    // there would be no day to read. Equal ends must be caught before the next case, which would
    // say "from" and "to" the same day.
    if (q.from && q.from == q.to) text += " on " + *q.from;
    else if (q.from && q.to) text += " from " + *q.from + " to " + *q.to;
    else if (q.from) text += " from " + *q.from + " on";
    else if (q.to) text += " until " + *q.to;
    if (q.application) text += " with " + terminal_text(*q.application) + " open";
    return text;
}

// A format that exists but is not in accepted is refused like an unknown one: search does not take
// markdown, export does.
ExportFormat format_of(const Command& c, ExportFormat fallback, std::initializer_list<ExportFormat> accepted) {
    auto name = option(c, "--format");
    if (!name) return fallback;
    auto f = parse_export_format(*name);
    if (!f || std::find(accepted.begin(), accepted.end(), *f) == accepted.end())
        throw UsageError("--format does not take '" + *name + "'");
    return *f;
}

int search(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    std::string words;
    // The words become one text, so quoting in the shell does not hold them together: "red car"
    // and blue are searched as red, car and blue.
    for (const auto& w : c.words) words += (words.empty() ? "" : " ") + w;
    PhraseQuery q;
    q.words = words;
    // The query built here is only a test: words made of punctuation alone leave nothing to search
    // for.
    if (!build_match_query(words, false)) throw UsageError("search needs at least one word of letters or digits");
    // One word more than the limit is asked for, since a list cut at the limit itself could not
    // show that there were more.
    if (search_words(words, kMaxSearchWords + 1).size() > kMaxSearchWords)
        throw UsageError("a search takes at most " + std::to_string(kMaxSearchWords) + " words");
    q.from = option(c, "--from");
    q.to = option(c, "--to");
    q.application = option(c, "--app");
    const auto format = format_of(c, ExportFormat::text, {ExportFormat::text, ExportFormat::csv, ExportFormat::json});
    ExportWriter writer(out, format, phrase_headers(), "");
    const History history(path);
    history.check_store();
    // false asks for the newest first. The count returned, not the output, decides between status
    // 0 and 1.
    const int64_t found = history.each_phrase(
        q, false, [&](const SpeechLogRow& row) { write_phrase(writer, format, row); },
        [&](int64_t phrases) {
            // Goes to err, so it does not mix with the results, and std::endl flushes it before
            // the slower search goes on.
            err << "The store's search index is not complete (zuvo completes it while it runs); searching "
                << phrases << " stored phrases without it..." << std::endl;
        });
    writer.finish();
    if (found == 0) err << "No phrases match \"" << terminal_text(words) << "\"" << narrowed_by(q) << "." << std::endl;
    return found == 0 ? 1 : 0;
}

int export_phrases(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    if (!c.words.empty()) throw UsageError("export takes no words");
    PhraseQuery q;
    if (auto day = option(c, "--date")) {
        if (option(c, "--from") || option(c, "--to"))
            throw UsageError("export takes either --date or --from and --to, not both");
        // One day is a range whose two ends are the same, both included. The title below and
        // narrowed_by recognize it by that equality.
        q.from = q.to = day;
    } else {
        q.from = option(c, "--from");
        q.to = option(c, "--to");
    }
    const auto format = format_of(c, ExportFormat::markdown,
                                  {ExportFormat::markdown, ExportFormat::csv, ExportFormat::json, ExportFormat::text});
    // With no day given the title stays "Dictation"; one day gives "Dictation 2026-06-14", an open
    // start "Dictation until 2026-06-14".
    std::string title = "Dictation";
    if (q.from && q.from == q.to) title += " " + *q.from;
    else if (q.from && q.to) title += " " + *q.from + " to " + *q.to;
    else if (q.from) title += " from " + *q.from;
    else if (q.to) title += " until " + *q.to;
    ExportWriter writer(out, format, phrase_headers(), title);
    const History history(path);
    history.check_store();
    // Oldest first, as a day is read.
    const int64_t found =
        history.each_phrase(q, true, [&](const SpeechLogRow& row) { write_phrase(writer, format, row); });
    writer.finish();
    if (found == 0) err << "No phrases are stored" << narrowed_by(q) << "." << std::endl;
    return found == 0 ? 1 : 0;
}

int delete_phrase(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    if (c.words.size() != 1) throw UsageError("delete takes one phrase id");
    const std::string& id = c.words[0];
    // At most 18 digits keeps the number below the 64-bit limit, which has 19, so std::stoll
    // cannot overflow. Digits alone also rule out a sign, a space and trailing text.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("'" + id + "' is not a phrase id");
    const History history(path);
    history.check_store();
    if (!history.delete_phrase(std::stoll(id))) {
        err << "No phrase with id " << id << "." << std::endl;
        return 1;
    }
    out << "Deleted phrase " << id << "." << std::endl;
    return 0;
}

int stats(const Command& c, const fs::path& path, std::ostream& out, std::ostream& err) {
    if (!c.words.empty()) throw UsageError("stats takes no words");
    const History history(path);
    history.check_store();
    const auto counts = history.stats();
    std::string day;
    int64_t total = 0;
    // A heading is written when the day changes from one row to the next, so this relies on the
    // rows of one day coming together.
    for (const auto& row : counts) {
        if (row.day != day) {
            day = row.day;
            out << (day.empty() ? std::string("(no date)") : day) << "\n";
        }
        out << "  " << row.phrases << "\t" << terminal_text(row.application.empty() ? "(none)" : row.application) << "\n";
        total += row.phrases;
    }
    if (counts.empty()) err << "No phrases are stored." << std::endl;
    return counts.empty() ? 1 : 0;
}

}  // namespace

namespace {

// What went wrong with the store, said once, with what a user of this program can do about it.
std::string store_failure(const fs::path& path, const std::exception& e) {
    const std::string file = "'" + path.string() + "'";
    if (dynamic_cast<const NotAStoreError*>(&e))
        return file + " is not a Zuvo store (" + e.what() + "); it was left as it is.";
    const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
    // An exception that is not from SQLite gets 0, which is SQLITE_OK and matches none of the
    // codes below, so it ends at the general sentence unless its text speaks of a lock.
    const int code = sql ? sql->getErrorCode() : 0;
    if (code == SQLITE_NOTADB) return file + " is not a Zuvo store (" + e.what() + "); it was left as it is.";
    if (code == SQLITE_CORRUPT)
        return "the store file " + file + " is damaged (" + e.what() +
               "); it was left as it is. Keep a copy of it: it holds what was stored.";
    // rfind with position 0 tests how the text starts; it catches a lock that is reported without
    // one of the two codes.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED || std::string(e.what()).rfind("database is locked", 0) == 0)
        return "the store file " + file + " is locked by another program (" + e.what() + "); try again later.";
    if (code == SQLITE_READONLY)
        return "the store file " + file + " cannot be changed (" + e.what() +
               "): check that it and its folder may be written.";
    return "the store file " + file + " cannot be used (" + e.what() + ").";
}

}  // namespace

int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const std::function<fs::path()>& default_db) {
    // Looks through the whole line before parse does, so "delete 5 --help" shows the help and
    // deletes nothing. After "--" these are ordinary words.
    for (const auto& a : args)
        if (a == "--") break;
        else if (a == "-h" || a == "--help") {
            out << kHistoryUsage << std::flush;
            // The text has been flushed by now, so a write that failed shows in the stream's
            // state.
            return out ? 0 : 2;
        } else if (a == "--version") {
            out << "zuvo-history " << ZUVO_VERSION << std::endl;
            return out ? 0 : 2;
        }
    Command c;
    try {
        // Done before the store is looked for, so a mistyped command is reported as such even
        // where no store can be found.
        c = parse(args);
    } catch (const UsageError& e) {
        err << "zuvo-history: " << e.what() << " (see zuvo-history --help)" << std::endl;
        return 2;
    }
    fs::path path;
    const bool named = option(c, "--db").has_value();
    if (named) {
        path = *option(c, "--db");
    } else {
        try {
            path = default_db();
        } catch (const std::exception& e) {
            err << "zuvo-history: " << e.what() << " (Or name the store with --db FILE.)" << std::endl;
            return 2;
        }
    }
    std::error_code ec;
    // symlink_status does not follow links: a link at the default place that leads nowhere counts
    // as present and is reported below with status 2, not as an empty history. A missing file
    // named with --db goes there too.
    if (!named && !fs::exists(fs::symlink_status(path, ec))) {
        // Nothing was dictated yet; looking made nothing either.
        err << "zuvo-history: no phrases are stored yet: there is no store at '" << path.string()
            << "' (zuvo and zuvo-dictate make it when they store their first phrase)." << std::endl;
        return 1;
    }
    // This check does follow links, so a link to a store file is accepted. With ec a failed look
    // reads as false and does not throw.
    if (!fs::is_regular_file(path, ec)) {
        err << "zuvo-history: there is no store file '" << path.string() << "'"
            << (fs::exists(path, ec) ? " (it is not a regular file)" : "") << "." << std::endl;
        return 2;
    }
    try {
        int status = 0;
        if (c.name == "search") status = search(c, path, out, err);
        else if (c.name == "export") status = export_phrases(c, path, out, err);
        else if (c.name == "delete") status = delete_phrase(c, path, out, err);
        else status = stats(c, path, out, err);
        // Cleared so that an old error is not given as the reason for this one. The flush brings
        // out what is still buffered, which is where a full disk may first show; a write that
        // failed earlier has left its mark on the stream and is caught by the same test.
        errno = 0;
        out.flush();
        if (!out) throw OutputError(errno ? std::strerror(errno) : "the output refused a write");
        return status;
    } catch (const UsageError& e) {
        err << "zuvo-history: " << e.what() << " (see zuvo-history --help)" << std::endl;
    } catch (const OutputError& e) {
        err << "zuvo-history: the output could not be written (" << e.what() << "); what was written is incomplete."
            << std::endl;
    } catch (const std::exception& e) {
        err << "zuvo-history: " << store_failure(path, e) << std::endl;
    }
    // The three catch clauses above all end here.
    return 2;
}

int run_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const fs::path& default_db) {
    // The lambda fits the overload that takes a function, so this does not call itself. It holds a
    // reference to default_db, which outlives the call.
    return run_history(args, out, err, [&] { return default_db; });
}

fs::path default_history_store() {
    // The path alone: a reading command makes no folder.
    if (!is_packaged()) return program_dir() / "zuvo.db";
    const auto env = process_env();
    return user_data_dir(os_name(), env, home_dir(env)) / "zuvo.db";
}

}  // namespace zuvo
