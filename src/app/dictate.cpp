#include "app/dictate.h"

#include <signal.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "analytics/analytics.h"
#include "core/logger.h"
#include "core/settings.h"
#include "dictation/speech_recognizer.h"

namespace zuvo {
namespace {

const char* kHelp =
    "Usage: zuvo-dictate [--no-typing]\n"
    "\n"
    "Dictation from a terminal: Zuvo starts listening at once and types every recognised phrase\n"
    "into the application that has the keyboard focus. Voice commands work as in the Zuvo window\n"
    "(\"zuvo, press enter\", \"zuvo, scroll up\", \"zuvo, scroll down\", \"zuvo, read the selected text\").\n"
    "\n"
    "It reads the same settings as zuvo (settings.ini and ZUVO_<KEY> variables; speech_engine=local\n"
    "listens offline without a key), writes the same log file (app_log.txt) and stores every phrase\n"
    "in the same store (zuvo.db), with the applications that were open. Every report, each\n"
    "recognised phrase and the usage statistics are printed on standard output.\n"
    "\n"
    "Options:\n"
    "  --no-typing  recognise, store and print phrases, but type nothing\n"
    "  --help       show this text\n"
    "\n"
    "Ctrl+C (SIGINT) or SIGTERM stops listening, closes the listening period and exits with status 0.\n"
    "Moving the mouse pointer to the top-left corner of the screen stops all typing (fail-safe).\n";

}  // namespace

int run_dictate(int argc, char** argv, const DictateOptions& options) {
    bool typing = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (arg == "--no-typing") {
            typing = false;
            continue;
        }
        std::cerr << "zuvo-dictate: unknown option '" << arg << "'\n\n" << kHelp;
        return 2;
    }

    // Every thread made from here on inherits the blocked signals; the main thread alone takes
    // them with sigwait, so a stop never runs inside a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A signal ignored by whoever started us would never reach sigwait.
    signal(SIGINT, SIG_DFL);
    // A peer that closes a connection (an HTTP service, a clipboard tool) must give a failed
    // write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        initialize_logging("app_log.txt");
    } catch (const std::exception& e) {
        std::cerr << "Could not set up the log file: " << e.what() << std::endl;
        return 1;
    }

    std::unique_ptr<SpeechRecognizer> recognizer;
    try {
        set_speech_key(settings().speech_key);
        std::mutex print_mutex;
        // Printed lines reach the log file through the console copy.
        LogCallback print = [&print_mutex](const std::string& message) {
            std::lock_guard lock(print_mutex);
            std::cout << message << std::endl;
        };
        RecognizerParts parts;
        if (options.engine) parts.engine = options.engine();
        parts.on_first_dictation = [](int word_count) {
            Analytics::instance().track_first_dictation_complete(word_count);
        };
        recognizer = std::make_unique<SpeechRecognizer>(print, std::move(parts));
        recognizer->set_writing_enabled(typing);
        try {
            recognizer->start();
        } catch (const std::exception&) {
            return 1;  // already reported
        }

        int signal = 0;
        sigwait(&stop_signals, &signal);
        log("zuvo-dictate: " + std::string(strsignal(signal)) + " received, stopping.");
        recognizer->stop();
        recognizer.reset();
        return 0;
    } catch (const std::exception& e) {
        log_exception(e, "main application");
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace zuvo
