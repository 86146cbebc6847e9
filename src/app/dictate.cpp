#include "app/dictate.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/detached_output.h"
#include "app/services.h"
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
    "Usage: zuvo-dictate [--no-typing] [--wait]\n"
    "       zuvo-dictate --start | --stop | --toggle\n"
    "       zuvo-dictate --help | --version\n"
    "       zuvo-dictate --download-model [NAME] | --list-models\n"
    "\n"
    "Dictation from a terminal: Zuvo starts listening at once and types every recognised phrase\n"
    "into the application that has the keyboard focus. Voice commands work as in the Zuvo window\n"
    "(\"zuvo, press enter\", \"zuvo, scroll up\", \"zuvo, scroll down\", \"zuvo, read the selected text\").\n"
    "\n"
    "It reads the same settings as zuvo (settings.ini and ZUVO_<KEY> variables; speech_engine=local\n"
    "listens offline without a key), writes the same log file (app_log.txt) and stores every phrase\n"
    "in the same store (zuvo.db), with the applications that were open. Every report, each\n"
    "recognised phrase and the usage statistics are printed on standard output; why it could not\n"
    "start or had to end goes to standard error.\n"
    "\n"
    "Options:\n"
    "  --no-typing  recognise, store and print phrases, but send no input at all to other\n"
    "               programs: nothing is typed, and the voice commands press no key and do not\n"
    "               scroll (reading the selected text aloud still works)\n"
    "  --download-model [NAME]  download the offline model NAME (whisper_model by default) into\n"
    "               the Hugging Face cache, checked and resumable; exits 0 once it is there\n"
    "  --list-models  the offline models, their sizes and which are on this machine\n"
    "  --wait       listen only between a start and a stop: the engine and the microphone are\n"
    "               ready, and each phrase from a start to a stop is typed at the stop (a\n"
    "               window-manager binding of a key's press and release drives it, see below)\n"
    "  --start, --stop, --toggle\n"
    "               tell the running zuvo or zuvo-dictate to start, stop or toggle listening, and\n"
    "               exit (status 1 with the reason when nothing took it)\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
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

// With --no-typing nothing was typed: the usage statistics leave out the counts of typed text.
std::string without_typed_counts(const std::string& message) {
    if (message.find("\nCharacters typed: ") == std::string::npos) return message;
    std::string kept;
    size_t start = 0;
    for (;;) {
        const size_t end = message.find('\n', start);
        const std::string_view line(message.data() + start, (end == std::string::npos ? message.size() : end) - start);
        if (!line.starts_with("Characters typed: ") && !line.starts_with("Words typed: ")) {
            kept.append(line);
            if (end != std::string::npos) kept += '\n';
        }
        if (end == std::string::npos) return kept;
        start = end + 1;
    }
}

// Sent by the recognizer's own threads to the main thread when listening has ended by itself.
constexpr int kListeningEndedSignal = SIGUSR1;

// Threads that libraries start while the program loads (OpenBLAS makes its pool then) do not have
// the stop signals blocked; one that takes a stop signal hands it on to the main thread, where
// sigwait takes it, instead of the default action ending the process at once. Our own signal
// from outside is dropped there, as the main thread would drop it.
pthread_t signal_thread;
extern "C" void hand_to_signal_thread(int signal) {
    if (signal != kListeningEndedSignal) pthread_kill(signal_thread, signal);
}

}  // namespace

int run_dictate(int argc, char** argv, const DictateOptions& options) {
    bool typing = true;
    if (is_model_command(std::vector<std::string>(argv + std::min(argc, 1), argv + argc)))
        return run_model_command(std::vector<std::string>(argv + 1, argv + argc));
    bool waiting = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "zuvo-dictate " << ZUVO_VERSION << std::endl;
            return 0;
        }
        if (arg == "--no-typing") {
            typing = false;
            continue;
        }
        if (arg == "--wait") {
            waiting = true;
            continue;
        }
        if (arg == "--start" || arg == "--stop" || arg == "--toggle") {
            // A terminal cannot see a key held: a binding's press and release say it this way.
            const std::string command = arg.substr(2);
            CommandResult result;
            try {
                result = send_instance_command(command);
            } catch (const std::exception& e) {
                result = {CommandOutcome::Failed, e.what()};
            }
            if (result.outcome == CommandOutcome::Taken) return 0;
            std::cerr << "zuvo-dictate " << arg << ": " << result.message << std::endl;
            return 1;
        }
        std::cerr << "zuvo-dictate: unknown option '" << arg << "' (see zuvo-dictate --help)" << std::endl;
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
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A peer that closes a connection (an HTTP service, a clipboard tool) must give a failed
    // write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // A handler, never the default action nor one ignored by whoever started us (that signal would
    // never reach sigwait), for the threads that run without the block.
    signal_thread = pthread_self();
    struct sigaction hand_on {};
    hand_on.sa_handler = hand_to_signal_thread;
    sigfillset(&hand_on.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, kListeningEndedSignal})
        if (sigismember(&stop_signals, s)) sigaction(s, &hand_on, nullptr);

    // A reader of our output that does not keep up (`zuvo-dictate | less`, a full pipe) must not
    // hold up dictation or stopping: printing only queues. On the way out the queue gets a short
    // while to drain; the phrases themselves are in the store by then.
    detach_standard_output();
    struct DrainOutput {
        ~DrainOutput() { drain_standard_output(std::chrono::seconds(1)); }
    } drain_output;

    if (!start_logging()) return 1;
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
        single_instance = claim_single_instance(std::cerr);
    } catch (const SingleInstanceError& e) {
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
        log_exception(e, "main application");
        return 1;
    }
    if (!single_instance) return 1;
    // `zuvo --stop` and `zuvo --quit` end zuvo-dictate the way SIGTERM does; the window's
    // commands have nothing to act on here. With --wait, start, stop and toggle are a held key's
    // press and release (push-to-talk) and a toggle of listening; quit ends it.
    std::atomic<SpeechRecognizer*> waiting_recognizer{nullptr};
    single_instance->serve(
        [waiting, &waiting_recognizer](const std::string& command) -> std::string {
            if (waiting && (command == "start" || command == "stop" || command == "toggle")) {
                SpeechRecognizer* r = waiting_recognizer.load();
                if (!r) return "zuvo-dictate is still starting.";
                if (command == "start") r->push_to_talk_pressed();
                if (command == "stop") r->push_to_talk_released();
                if (command == "toggle") {
                    if (r->is_running())
                        r->stop();
                    else
                        r->start();
                }
                return {};
            }
            if (command == "stop" || command == "quit") {
                ::kill(::getpid(), SIGTERM);
                return {};
            }
            return waiting ? "zuvo-dictate --wait takes only --start, --stop, --toggle and --quit."
                           : "zuvo-dictate is running; it takes only --stop and --quit.";
        },
        [](unsigned uid) { log("Refused a command from another user (uid " + std::to_string(uid) + ").", "WARNING"); });

    // Declared before the root: the recognizer's threads use them until it is gone.
    std::mutex print_mutex;
    std::mutex ended_mutex;
    std::string ended_reason;
    std::optional<Services> services;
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
        LogCallback print = [&print_mutex, typing](const std::string& message) {
            std::lock_guard lock(print_mutex);
            std::cout << (typing ? message : without_typed_counts(message)) << std::endl;
        };
        // The engine depends on the keys, so listening waits for the keyring: once, for all keys.
        KeyringAnswers answers = read_keyring(keyring_keys_to_read(process_env()), kStartupKeyringWait, stop_pending);
        if (stop_pending()) {
            print("zuvo-dictate: stopped while waiting for the keyring.");
            return 0;
        }
        report_keyring_read(install_keyring_answers(answers));
        ServicesOptions root;
        root.log = print;
        root.stop_requested = stop_pending;
        // No screen to wait for: analytics comes with the first phrase.
        root.analytics = ServicesOptions::AnalyticsStart::FirstPhrase;
        if (options.engine) root.parts.engine = options.engine();
        if (!typing) root.parts.keyboard = std::make_shared<NoInputKeyboard>();
        const pthread_t main_thread = pthread_self();
        root.parts.on_listening_ended = [&ended_mutex, &ended_reason, main_thread](const std::string& reason) {
            {
                std::lock_guard lock(ended_mutex);
                if (ended_reason.empty()) ended_reason = reason;
            }
            pthread_kill(main_thread, kListeningEndedSignal);
        };
        try {
            services.emplace(std::move(root));
        } catch (const StoreBusyError&) {
            print("zuvo-dictate: stopped while waiting for the store.");
            return 0;
        }
        SpeechRecognizer& recognizer = services->recognizer();
        recognizer.set_writing_enabled(typing);
        if (waiting) {
            recognizer.set_push_to_talk(true);
            if (!recognizer.push_to_talk_ready()) return 1;  // already reported
            print("Waiting: zuvo-dictate --start begins a phrase, zuvo-dictate --stop types it.");
            waiting_recognizer = &recognizer;
        } else {
            try {
                recognizer.start();
            } catch (const std::exception&) {
                return 1;  // already reported
            }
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
                single_instance->stop_serving();  // no command acts on the recognizer any more
                recognizer.stop();
                services.reset();
                // The reason comes last, after what was already printed.
                drain_standard_output(std::chrono::seconds(1));
                std::cerr << "zuvo-dictate: listening has ended: " << reason << ". Exiting." << std::endl;
                return 1;
            }
            log("zuvo-dictate: " + std::string(strsignal(signal)) + " received, stopping.");
            single_instance->stop_serving();
            recognizer.stop();
            services.reset();
            return 0;
        }
    } catch (const std::exception& e) {
        log_exception(e, "main application");
        std::cerr << "zuvo-dictate: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace zuvo
