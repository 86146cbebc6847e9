/*
 * Serves the two terminal commands that list the offline models and download one.
 * run_model_command checks the arguments that is_model_command has recognised and picks a branch,
 * whose return value is the process's exit status. A download runs on the calling thread: the
 * store calls back with its progress, which is drawn as a bar on a terminal or as occasional lines
 * elsewhere. A signal handler and the download share one stop flag, so an interrupt becomes an
 * ordinary "cancelled" outcome instead of killing the process.
 */
#include "app/model_cli.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/settings.h"
#include "speech/whisper/model_files.h"
#include "speech/whisper/model_store.h"

namespace zuvo {

namespace {

// Set by the signal handler and watched by the download through DownloadOptions::stop. Nothing
// here sets it back to false, so it serves one download per process.
std::atomic<bool> g_stop{false};
// A signal handler may only touch lock-free atomics: with a hidden lock, the store could wait for
// the very thread it interrupted. A platform without them fails to compile here.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { g_stop.store(true); }

// Falls back to a fixed model when the settings cannot be loaded, so that both commands still work
// with a broken configuration. An empty setting is returned as it is, and run_model_command
// refuses it.
std::string configured_model() {
    try {
        return settings().whisper_model;
    } catch (const std::exception&) {
        return "openai/whisper-base.en";
    }
}

// Rounds to the nearest second and shows hours only when there are some: 59.6 becomes 60 and
// prints "1:00", 3725 prints "1:02:05". Negative values, which stand for an unknown time, and
// those above 99 hours print "--:--".
std::string clock_text(double seconds) {
    if (seconds < 0 || seconds > 99 * 3600) return "--:--";
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Mixes printf and std::cout, which keeps its order only while the two stay synchronised, as they
// are by default.
int list_models() {
    const auto env = process_env();
    const std::string configured = configured_model();
    std::cout << "Offline models (whisper_model; * is the one set, [on disk] those downloaded):\n";
    bool configured_listed = false;
    for (const auto& m : whisper::known_models()) {
        const bool here = whisper::model_present(m.name, env);
        configured_listed = configured_listed || m.name == configured;
        std::printf("%c %-24s %8s  %s%s\n", m.name == configured ? '*' : ' ', m.name.c_str(),
                    whisper::size_text(m.download_bytes).c_str(), m.note.c_str(), here ? "  [on disk]" : "");
    }
    // A configured model outside the known list still gets its starred row, with the size left
    // blank.
    if (!configured_listed)
        std::printf("* %-24s %8s  %s\n", configured.c_str(), "", whisper::model_present(configured, env) ? "[on disk]" : "");
    std::cout << "Models are kept in " << whisper::hub_cache_folder(env).string()
              << "; get one with: zuvo-dictate --download-model NAME" << std::endl;
    return 0;
}

int download(const std::string& name) {
    // Zero-initialised, so SA_RESTART is not set: a blocking call that a signal interrupts can
    // return early instead of carrying on by itself.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a pipe or connection the other end has closed then fails with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    const bool terminal = isatty(STDOUT_FILENO) == 1;
    whisper::DownloadOptions o;
    o.stop = &g_stop;
    o.progress_interval = std::chrono::milliseconds(200);
    // On a terminal: a bar stands on the current line, which still needs its newline. Elsewhere:
    // the final 100% line has been printed and must not be repeated.
    bool drew = false;
    auto last_line = std::chrono::steady_clock::now();
    o.progress = [&](const whisper::DownloadProgress& p) {
        // Not a terminal: a line every few seconds, and the last one.
        const auto now = std::chrono::steady_clock::now();
        if (!terminal && p.done != p.total && now - last_line < std::chrono::seconds(5)) return;
        last_line = now;
        // A total of 0 counts as 0%, which avoids a division by zero.
        const double pct = p.total ? 100.0 * static_cast<double>(p.done) / static_cast<double>(p.total) : 0;
        // Without a measured speed the time left is -1, which clock_text shows as "--:--".
        const double left = p.bytes_per_second > 0 ? static_cast<double>(p.total - p.done) / p.bytes_per_second : -1;
        char line[200];
        std::snprintf(line, sizeof line, "%5.1f%%  %s of %s  %s/s  %s left", pct, whisper::size_text(p.done).c_str(),
                      whisper::size_text(p.total).c_str(),
                      whisper::size_text(static_cast<uint64_t>(p.bytes_per_second)).c_str(), clock_text(left).c_str());
        if (terminal) {
            const int width = 30;
            // Truncates, so the last cell fills only at the end: 50% gives 15 of 30 cells, 99.9%
            // gives 29.
            const int filled = static_cast<int>(pct / 100.0 * width);
            std::string bar = "[";
            bar.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(width - filled), '.') += ']';
            // Returns to the start of the line and draws over it; the escape sequence erases what
            // a longer earlier line left behind. The flush is needed because no newline is
            // written.
            std::cout << "\r" << bar << " " << line << "\033[K" << std::flush;
            drew = true;
        } else {
            if (p.done != p.total || !drew) std::cout << name << ": " << line << std::endl;
            drew = p.done == p.total;
        }
    };
    std::cout << "Downloading " << name << " into " << whisper::hub_cache_folder(o.env).string() << std::endl;
    try {
        const auto r = whisper::download_model(name, o);
        // Ends the bar's line, or the message would be appended to it.
        if (drew && terminal) std::cout << std::endl;
        switch (r.outcome) {
            case whisper::DownloadOutcome::already_there:
                std::cout << name << " is already on this machine (" << r.snapshot.string() << ")." << std::endl;
                return 0;
            case whisper::DownloadOutcome::downloaded:
                std::cout << name << " is downloaded and verified (" << whisper::size_text(r.model_bytes) << ", "
                          << r.snapshot.string() << "). The next Start with speech_engine=auto or whisper uses it."
                          << std::endl;
                return 0;
            case whisper::DownloadOutcome::cancelled:
                std::cerr << "zuvo-dictate: the download of " << name
                          << " was stopped; what arrived is kept and the next --download-model resumes it." << std::endl;
                return 1;
        }
    } catch (const std::exception& e) {
        if (drew && terminal) std::cout << std::endl;
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
    }
    // Reached after an exception, whose text has been printed above.
    return 1;
}

}  // namespace

bool is_model_command(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "--download-model" || args[0] == "--list-models");
}

// Reads args[0] unchecked, so is_model_command must have returned true for the same arguments.
int run_model_command(const std::vector<std::string>& args) {
    if (args[0] == "--list-models" && args.size() == 1) return list_models();
    if (args[0] == "--download-model" && args.size() <= 2) {
        const std::string name = args.size() == 2 ? args[1] : configured_model();
        // A leading '/', '.' or '~' marks a path rather than a model name;
        // "openai/whisper-base.en" passes because its slash is not the first character.
        if (name.empty() || name[0] == '/' || name[0] == '.' || name[0] == '~') {
            std::cerr << "zuvo-dictate: whisper_model is the folder " << name
                      << ", which is not downloaded; name a model such as openai/whisper-base.en." << std::endl;
            return 1;
        }
        return download(name);
    }
    std::cerr << "zuvo-dictate: usage: zuvo-dictate --download-model [NAME] | --list-models" << std::endl;
    return 2;
}

}  // namespace zuvo
