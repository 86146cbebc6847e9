#include "app/dictate.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "analytics/analytics.h"
#include "app/detached_output.h"
#include "app/model_cli.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "dictation/speech_recognizer.h"
#include "keyring/keyring.h"
#include "platform/keyboard.h"
#include "platform/session.h"

namespace zuvo {
namespace {

const char* kHelp =
    "Usage: zuvo-dictate [--no-typing]\n"
    "       zuvo-dictate --download-model [NAME] | --list-models\n"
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
    "  --no-typing  recognise, store and print phrases, but send no input at all to other\n"
    "               programs: nothing is typed, and the voice commands press no key and do not\n"
    "               scroll (reading the selected text aloud still works)\n"
    "  --download-model [NAME]  download the offline model NAME (whisper_model by default) into\n"
    "               the Hugging Face cache, checked and resumable; exits 0 once it is there\n"
    "  --list-models  the offline models, their sizes and which are on this machine\n"
    "  --help       show this text\n"
    "\n"
    "Only one of zuvo and zuvo-dictate runs at a time: a second one prints \"Application is already\n"
    "running.\" and exits with status 1.\n"
    "Ctrl+C (SIGINT), SIGTERM or SIGHUP (the terminal was closed) stops listening, closes the listening\n"
    "period, appends phrases the store could not take to unsaved_phrases.txt and exits with status 0.\n"
    "When listening ends by itself (the speech service cannot be reached again), zuvo-dictate says why\n"
    "on its last line and exits with status 1.\n"
    "Moving the mouse pointer to the top-left corner of the screen stops all typing (fail-safe).\n";

// --no-typing: every key press, typed text and wheel turn is refused before it reaches the system.
class NoInputKeyboard : public Keyboard {
public:
    void type_text(const std::string&) override { refuse(); }
    void press_key(const std::string&) override { refuse(); }
    void press_combination(const std::vector<std::string>&) override { refuse(); }
    void scroll(int) override { refuse(); }
    void set_failsafe(bool) override {}

private:
    [[noreturn]] static void refuse() {
        throw PlatformError("zuvo-dictate runs with --no-typing: no key is pressed and nothing is scrolled.");
    }
};

// Sent by the recognizer's own threads to the main thread when listening has ended by itself.
constexpr int kListeningEndedSignal = SIGUSR1;

}  // namespace

int run_dictate(int argc, char** argv, const DictateOptions& options) {
    bool typing = true;
    if (is_model_command(std::vector<std::string>(argv + std::min(argc, 1), argv + argc)))
        return run_model_command(std::vector<std::string>(argv + 1, argv + argc));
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
    sigaddset(&stop_signals, kListeningEndedSignal);
    // A closed terminal stops dictation like Ctrl+C, unless whoever started us asked to ignore it (nohup).
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    if (hangup.sa_handler != SIG_IGN) sigaddset(&stop_signals, SIGHUP);
    // A signal ignored by whoever started us would never reach sigwait.
    signal(SIGINT, SIG_DFL);
    // A peer that closes a connection (an HTTP service, a clipboard tool) must give a failed
    // write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // A reader of our output that does not keep up (`zuvo-dictate | less`, a full pipe) must not
    // hold up dictation or stopping: printing only queues. On the way out the queue gets a short
    // while to drain; the phrases themselves are in the store by then.
    detach_standard_output();
    struct DrainOutput {
        ~DrainOutput() { drain_standard_output(std::chrono::seconds(1)); }
    } drain_output;

    try {
        initialize_logging("app_log.txt");
    } catch (const std::exception& e) {
        std::cerr << "Could not set up the log file: " << e.what() << std::endl;
        return 1;
    }
    try {
        // A home folder that cannot hold the store, or a settings file that cannot be used, ends
        // the start here, naming it.
        store_dir();
        settings();
    } catch (const std::exception& e) {
        log_exception(e, "main application");
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
        return 1;
    }

    // One dictating program at a time: zuvo and zuvo-dictate share the guard, or every phrase
    // would be typed twice.
    std::unique_ptr<SingleInstanceGuard> single_instance;
    try {
        single_instance = SingleInstanceGuard::acquire();
    } catch (const SingleInstanceError& e) {
        std::cout << "zuvo-dictate: " << e.what() << std::endl;
        log_exception(e, "main application");
        return 1;
    }
    if (!single_instance) {
        std::cout << "Application is already running." << std::endl;
        log("Application is already running. Exiting.");
        return 1;
    }
    // `zuvo --stop` and `zuvo --quit` end zuvo-dictate the way SIGTERM does; the window's
    // commands have nothing to act on here.
    single_instance->serve(
        [](const std::string& command) -> std::string {
            if (command == "stop" || command == "quit") {
                ::kill(::getpid(), SIGTERM);
                return {};
            }
            return "zuvo-dictate is running; it takes only --stop and --quit.";
        },
        [](unsigned uid) { log("Refused a command from another user (uid " + std::to_string(uid) + ").", "WARNING"); });

    std::cout << describe(current_session(), current_means()) << std::endl;

    // Declared before the recognizer: its threads use them until it is gone.
    std::mutex print_mutex;
    std::mutex ended_mutex;
    std::string ended_reason;
    std::unique_ptr<SpeechRecognizer> recognizer;
    // The waits before listening starts (the keyring, a busy store) end as soon as a stop signal
    // is pending; the signal stays pending until then.
    auto stop_pending = [&stop_signals] {
        sigset_t pending;
        sigpending(&pending);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&stop_signals, s) && sigismember(&pending, s)) return true;
        return false;
    };
    try {
        // Printed lines reach the log file through the console copy.
        LogCallback print = [&print_mutex](const std::string& message) {
            std::lock_guard lock(print_mutex);
            std::cout << message << std::endl;
        };
        // The engine depends on the keys, so listening waits for the keyring: once, for all keys.
        KeyringAnswers answers = read_keyring(keyring_keys_to_read(process_env()), kStartupKeyringWait, stop_pending);
        if (stop_pending()) {
            print("zuvo-dictate: stopped while waiting for the keyring.");
            return 0;
        }
        report_keyring_read(install_keyring_answers(answers));
        RecognizerParts parts;
        // A store another program holds is busy, not damaged: wait for it.
        try {
            parts.database = Database::open_waiting(std::nullopt, print, stop_pending);
        } catch (const StoreBusyError&) {
            print("zuvo-dictate: stopped while waiting for the store.");
            return 0;
        }
        if (options.engine) parts.engine = options.engine();
        parts.on_first_dictation = [](int word_count) {
            Analytics::instance().track_first_dictation_complete(word_count);
        };
        if (!typing) parts.keyboard = std::make_shared<NoInputKeyboard>();
        const pthread_t main_thread = pthread_self();
        parts.on_listening_ended = [&ended_mutex, &ended_reason, main_thread](const std::string& reason) {
            {
                std::lock_guard lock(ended_mutex);
                if (ended_reason.empty()) ended_reason = reason;
            }
            pthread_kill(main_thread, kListeningEndedSignal);
        };
        recognizer = std::make_unique<SpeechRecognizer>(print, std::move(parts));
        recognizer->set_writing_enabled(typing);
        try {
            recognizer->start();
        } catch (const std::exception&) {
            return 1;  // already reported
        }

        for (;;) {
            siginfo_t info{};
            const int signal = sigwaitinfo(&stop_signals, &info);
            if (signal < 0) continue;  // interrupted by a signal that is not ours to wait for
            if (signal == kListeningEndedSignal) {
                // Only our own threads say that listening has ended; the same signal from
                // outside is not a reason to quit.
                if (info.si_pid != getpid()) continue;
                std::string reason;
                {
                    std::lock_guard lock(ended_mutex);
                    reason = ended_reason;
                }
                recognizer->stop();
                recognizer.reset();
                print("zuvo-dictate: listening has ended: " + reason + ". Exiting.");
                return 1;
            }
            log("zuvo-dictate: " + std::string(strsignal(signal)) + " received, stopping.");
            recognizer->stop();
            recognizer.reset();
            return 0;
        }
    } catch (const std::exception& e) {
        log_exception(e, "main application");
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace zuvo
