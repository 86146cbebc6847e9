// zuvo: the desktop program. Start-up in a fixed order: the log file first, so that everything
// after it (a refused second copy included) is recorded; then the single-instance guard, the
// keyring read, the composition root (store, services, recognizer) and the main window; once the
// window is up, what it does not show (store upkeep, the AI processor, analytics).
#include <QApplication>
#include <QGuiApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "ai/ai_processor.h"
#include "app/display_loss.h"
#include "app/qt_log_bridge.h"
#include "app/quit_signals.h"
#include "app/services.h"
#include "app/startup_checks.h"
#include "app/zuvo_arguments.h"
#include "core/log_callback.h"
#include "core/logger.h"
#include "core/settings.h"
#include "base/text.h"
#include "core/single_instance.h"
#include "dictation/speech_recognizer.h"
#include "gui/main_window.h"
#include "keyring/keyring.h"
#include "platform/session.h"

namespace {

// A failure inside an event handler is reported on the console (and so in the log file) and the
// event loop goes on; left alone it would end the program.
class ZuvoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            std::cerr << "Error in event handler:\n" << zuvo::failure_report(e);
        } catch (...) {
            std::cerr << "Error in event handler: unknown failure" << std::endl;
        }
        return false;
    }
};

// What a running zuvo does for `zuvo --NAME` sent from another process of the same user. A new
// command is one line here; it runs on the UI thread.
using RemoteAction = void (*)(zuvo::VocetteGUI&, zuvo::SpeechRecognizer&);
const std::map<std::string, RemoteAction> kRemoteCommands = {
    {"toggle", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer&) { w.toggle_listening(); }},
    {"start", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer& r) { if (!r.is_running()) w.start_listening(); }},
    {"stop", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer& r) { if (r.is_running()) w.stop_listening(); }},
    {"show", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer&) { w.toggle_window(); }},
    {"quit", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer&) { w.quit_app(); }},
    {"settings", [](zuvo::VocetteGUI& w, zuvo::SpeechRecognizer&) { w.open_settings(); }},
};

std::vector<std::string> remote_command_words() {
    std::vector<std::string> words;
    for (const auto& [word, action] : kRemoteCommands) words.push_back(word);
    return words;
}

// Sends the command to the running copy: 0 when it took it, 1 with the reason otherwise.
int send_remote_command(const std::string& command, const zuvo::FileLogger& logger) {
    zuvo::CommandResult result;
    try {
        result = zuvo::send_instance_command(command);
    } catch (const std::exception& e) {
        result = {zuvo::CommandOutcome::Failed, e.what()};
    }
    if (result.outcome == zuvo::CommandOutcome::Taken) {
        logger.log("Command --" + command + " sent to the running Zuvo.", "INFO");
        return 0;
    }
    std::string message = "zuvo --" + command + ": " + result.message;
    zuvo::original_stderr() << message << std::endl;
    logger.log(message, "ERROR");
    return 1;
}

// Stops taking remote commands before the window they act on is gone.
struct ServingScope {
    zuvo::SingleInstanceGuard& guard;
    ~ServingScope() { guard.stop_serving(); }
};

}  // namespace

int main(int argc, char** argv) {
    // The command line is read before anything is made: help, the version and a refused option
    // touch no file and show no window.
    const zuvo::ZuvoArguments arguments =
        zuvo::parse_zuvo_arguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), remote_command_words());
    switch (arguments.action) {
        case zuvo::ZuvoArguments::Action::help: std::cout << zuvo::zuvo_help(remote_command_words()); return 0;
        case zuvo::ZuvoArguments::Action::version: std::cout << "zuvo " << ZUVO_VERSION << std::endl; return 0;
        case zuvo::ZuvoArguments::Action::refuse: std::cerr << arguments.error << std::endl; return 2;
        case zuvo::ZuvoArguments::Action::run:
        case zuvo::ZuvoArguments::Action::remote: break;
    }
    // A peer that closes a connection (an HTTP service, a clipboard tool) must give a failed
    // write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The log's banner waits until this copy knows it is the one that runs: a second start or a
    // command for the running copy adds one line.
    zuvo::defer_start_banner();
    zuvo::FileLogger* logger = zuvo::start_logging();
    if (!logger) return 1;
    zuvo::install_qt_log_bridge();

    if (arguments.action == zuvo::ZuvoArguments::Action::remote) return send_remote_command(arguments.command, *logger);
    bool banner_written = false;

    std::unique_ptr<zuvo::SingleInstanceGuard> single_instance_socket;
    try {
        // A settings file that cannot be used, or a home folder that cannot hold the store, ends
        // the start here, naming it, before anything else is made.
        zuvo::store_dir();
        zuvo::settings();
        // The session decides how Zuvo types and which windowing system its own windows use.
        const char* chosen_platform = std::getenv("QT_QPA_PLATFORM");
        if ((!chosen_platform || !*chosen_platform) && !zuvo::current_means().qt_platform.empty())
            setenv("QT_QPA_PLATFORM", zuvo::current_means().qt_platform.c_str(), 1);
        // Without a display the toolkit would abort the process: one line and status 1 instead.
        if (!zuvo::check_display(*logger)) return 1;

        // The keyboard fail-safe is part of the keyboard layer and is on from its construction:
        // the pointer in the top-left corner of the screen stops every synthesized key.
        single_instance_socket = zuvo::claim_single_instance(std::cerr);
        if (!single_instance_socket) return 0;
        logger->write_start_banner();
        banner_written = true;
        std::cout << "Data folder: " << zuvo::store_dir().string() << "\n"
                  << "Log file: " << logger->log_file_path() << std::endl;

        // The toolkit comes first here: the first-run event carries the screen size.
        ZuvoApplication app(argc, argv);
        // SIGTERM, SIGHUP and SIGINT: before the window exists they end the waits of start-up (a
        // busy store, the keyring) and start-up itself; from then on the program, as its own quit does.
        zuvo::QuitOnSignals quit_signals([](int) {});
        auto quit_requested = [] { return zuvo::QuitOnSignals::requested(); };
        // A stop signal during start-up is told as one after it would be.
        auto quit_during_start = [&logger](const std::string& when) {
            if (const int signal = zuvo::QuitOnSignals::requested_signal())
                logger->log("zuvo: " + std::string(strsignal(signal)) + " received, quitting.", "INFO");
            logger->log("Quit " + when + ".", "INFO");
            return 0;
        };

        // The keys of the keyring come on the event loop, while start-up goes on and after the
        // window is up: until the window exists they go straight into the settings, which what is
        // made next reads; afterwards the running parts take them.
        std::function<void(const zuvo::KeyringAnswers&)> take_keys = [](const zuvo::KeyringAnswers& answers) {
            zuvo::report_keyring_read(zuvo::install_keyring_answers(answers));
        };
        bool keys_settled = false;
        zuvo::BackgroundKeyringRead keyring_read(zuvo::keyring_keys_to_read(zuvo::process_env()),
                                                 zuvo::kStartupKeyringWait, [&](zuvo::KeyringAnswers answers) {
                                                     keys_settled = true;
                                                     take_keys(answers);
                                                 });
        // The recognizer of an engine that needs the speech key cannot be made without it: when
        // only the keyring can give it, start-up waits for the keyring (at most its time limit).
        const zuvo::Settings& before_keys = zuvo::settings();
        if (!keys_settled && zuvo::is_blank(before_keys.speech_key) &&
            before_keys.engine() == zuvo::SpeechEngine::azure) {
            QEventLoop wait;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
                if (keys_settled || quit_requested()) wait.quit();
            });
            poll.start(50);
            wait.exec();
        }
        if (quit_requested()) return quit_during_start("while waiting for the keyring");

        zuvo::QueuedEvents dictation_events;
        zuvo::ServicesOptions options;
        options.events = [&dictation_events](const zuvo::DictationEvent& e) { dictation_events(e); };
        // The AI processor's reports join the recognizer's in the one queue to the window.
        options.log = [&dictation_events](const std::string& m) {
            dictation_events(zuvo::MessageEvent{zuvo::MessageLevel::info, m});
        };
        options.stop_requested = quit_requested;
        options.parts.cues = std::make_shared<zuvo::ListeningCues>();
        // The AI notes service's key may be one of the keys still to come: no processor before them.
        options.make_ai_processor = [&keys_settled](std::shared_ptr<const zuvo::Database> db, zuvo::LogCallback log)
            -> std::unique_ptr<zuvo::AIProcessor> {
            if (!keys_settled) return nullptr;
            return zuvo::create_ai_processor(std::move(db), std::move(log));
        };
        std::optional<zuvo::Services> root;
        try {
            // A store another program holds is busy, not damaged: start-up waits for it, and
            // reports the wait on standard error (before there is a window to show it).
            options.store_wait_log = [](const std::string& m) { std::cerr << m << std::endl; };
            root.emplace(std::move(options));
        } catch (const zuvo::StoreBusyError&) {
            if (!quit_requested()) throw;
            return quit_during_start("while waiting for the store");
        }
        zuvo::Services& services = *root;
        zuvo::SpeechRecognizer& recognizer = services.recognizer();

        zuvo::MainWindowServices window_services;
        window_services.make_keyring = []() -> std::unique_ptr<zuvo::SecretStore> {
            return std::make_unique<zuvo::SystemKeyring>(std::chrono::seconds(10));
        };
        window_services.track = [&services](const std::string& event, const std::string& state) {
            services.track(event, state);
        };
        window_services.store = services.store();
        window_services.change_settings = [&services](const zuvo::Settings& before, const zuvo::Settings& after) {
            services.change_settings(before, after);
        };
        window_services.ai_processor = [&services] { return services.ai_processor(); };
        window_services.stop_scheduled_work = [&services] { services.stop_scheduled_work(); };
        // Keys saved in the settings window are newer than what the start-up read may still bring.
        bool saved_before_keys = false;
        window_services.settings_saved = [&saved_before_keys, &keys_settled](const zuvo::Settings&) {
            if (!keys_settled) saved_before_keys = true;
        };
        zuvo::VocetteGUI window(recognizer, std::move(window_services));
        dictation_events.attach([&window](const zuvo::DictationEvent& e) { window.dictation_event(e); });
        quit_signals.set_quit([&window](int signal) {
            zuvo::log("zuvo: " + std::string(strsignal(signal)) + " received, quitting.");
            window.quit_app();
        });
        // A signal that came during start-up, before the quit above was in place, ends it here.
        if (quit_requested()) return quit_during_start("during start-up");
        // Usage events wait for the keys too: the analytics client takes its tokens when it is made.
        auto start_analytics = [&services] {
            std::optional<zuvo::ScreenSize> size;
            if (QScreen* screen = QGuiApplication::primaryScreen())
                size = zuvo::ScreenSize{screen->geometry().width(), screen->geometry().height()};
            services.start_analytics(size);
        };
        auto settle_keys = [&window, &start_analytics, &saved_before_keys](const zuvo::KeyringAnswers& answers) {
            zuvo::Settings s = zuvo::settings();
            if (saved_before_keys)
                zuvo::log("The keys the keyring gave late were passed over: the settings window saved newer ones.");
            else
                zuvo::report_keyring_read(zuvo::take_keyring_answers(s, answers));
            window.take_settings(s);
            start_analytics();
        };
        if (!keys_settled) take_keys = settle_keys;
        zuvo::arm_display_loss([&dictation_events, &recognizer] {
            // The window cannot show anything any more: late reports go to the log file.
            dictation_events.attach(zuvo::log_lines_to([](const std::string& m) { zuvo::log(m); }));
            recognizer.close_phrase_writer();
        });
        window.show();
        // What the first frame does not show comes once it is up: the store's upkeep, the AI
        // processor's catch-up and analytics (whose client may ask a geolocation service first).
        QTimer::singleShot(0, &window, [&services, &keys_settled, &start_analytics] {
            services.start_background_work();
            if (keys_settled) start_analytics();
        });
        ServingScope serving{*single_instance_socket};
        single_instance_socket->serve(
            [&window, &recognizer](const std::string& command) -> std::string {
                auto found = kRemoteCommands.find(command);
                if (found == kRemoteCommands.end()) return "Zuvo does not know the command --" + command + ".";
                RemoteAction action = found->second;
                QMetaObject::invokeMethod(
                    &window, [&window, &recognizer, action] { action(window, recognizer); }, Qt::QueuedConnection);
                return {};
            },
            [](unsigned uid) { zuvo::log("Refused a command from another user (uid " + std::to_string(uid) + ").", "WARNING"); });
        int status = app.exec();
        take_keys = [](const zuvo::KeyringAnswers&) {};  // the window is going
        zuvo::disarm_display_loss();
        // Stop listening and send late reports to the log file only: the window goes first.
        if (recognizer.is_running()) recognizer.stop();
        dictation_events.attach(zuvo::log_lines_to([](const std::string& m) { zuvo::log(m); }));
        return status;
    } catch (const std::exception& e) {
        if (!banner_written) logger->write_start_banner();
        zuvo::report_start_failure(*logger, e);
        return 1;
    }
}
