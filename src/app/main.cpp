// zuvo: the desktop program. Start-up in a fixed order: the log file first, so that everything
// after it (a refused second copy included) is recorded; then the single-instance guard, the
// speech key, the first-run event, the recognizer and the main window.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

#include "analytics/analytics.h"
#include "app/display_loss.h"
#include "app/qt_log_bridge.h"
#include "app/quit_signals.h"
#include "app/startup_checks.h"
#include "core/log_callback.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "dictation/speech_recognizer.h"
#include "gui/main_window.h"
#include "keyring/keyring.h"
#include "platform/session.h"
#include "store/search_index.h"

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

// The command word of `zuvo --NAME` when NAME is a remote command; other arguments are the toolkit's.
std::optional<std::string> remote_command(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0) continue;
        std::string name = argv[i] + 2;
        if (kRemoteCommands.count(name)) return name;
    }
    return std::nullopt;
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
    // A peer that closes a connection (an HTTP service, a clipboard tool) must give a failed
    // write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    zuvo::FileLogger* logger = nullptr;
    try {
        logger = &zuvo::initialize_logging("app_log.txt");
        zuvo::install_qt_log_bridge();
    } catch (const std::exception& e) {
        std::cerr << "Could not set up the log file: " << e.what() << std::endl;
        return 1;
    }

    if (auto command = remote_command(argc, argv)) return send_remote_command(*command, *logger);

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
        single_instance_socket = zuvo::SingleInstanceGuard::acquire();
        if (!single_instance_socket) {
            std::cout << "Application is already running." << std::endl;
            logger->log("Application is already running. Exiting.", "INFO");
            return 0;
        }

        std::cout << zuvo::describe(zuvo::current_session(), zuvo::current_means()) << std::endl;
        // The toolkit comes first here: the first-run event carries the screen size.
        ZuvoApplication app(argc, argv);
        // From here on SIGTERM, SIGHUP and SIGINT end the program as its own quit does; before the
        // window exists they end a wait for a busy store.
        zuvo::QuitOnSignals quit_signals([](int) {});
        // Keys from the keyring need the application's event loop; nothing has read them before.
        {
            zuvo::SystemKeyring keyring(std::chrono::seconds(30));
            zuvo::report_keyring_read(zuvo::install_secrets_from_keyring(keyring));
        }
        // A store another program holds is busy, not damaged: start-up waits for it (before the usage
        // events, which read the store too).
        std::shared_ptr<zuvo::Database> store;
        try {
            store = zuvo::Database::open_waiting(
                std::nullopt, [](const std::string& m) { std::cerr << m << std::endl; },
                [] { return zuvo::QuitOnSignals::requested(); });
        } catch (const zuvo::StoreBusyError&) {
            if (!zuvo::QuitOnSignals::requested()) throw;
            logger->log("Quit while waiting for the store.", "INFO");
            return 0;
        }
        zuvo::Analytics& analytics = zuvo::Analytics::instance();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            analytics.set_screen_size(zuvo::ScreenSize{screen->geometry().width(), screen->geometry().height()});
        analytics.track_download_complete();

        zuvo::QueuedLogCallback log_callback;
        zuvo::RecognizerParts parts;
        parts.database = store;
        parts.on_first_dictation = [](int word_count) {
            zuvo::Analytics::instance().track_first_dictation_complete(word_count);
        };
        zuvo::SpeechRecognizer recognizer([&log_callback](const std::string& m) { log_callback(m); },
                                          std::move(parts));
        // After the recognizer, whose store has its schema by now: removal of old phrases and the
        // search index of an older store, in the background.
        auto upkeep = zuvo::start_store_upkeep(zuvo::default_db_path(), zuvo::settings().history_days_count());
        zuvo::MainWindowServices services;
        services.make_keyring = []() -> std::unique_ptr<zuvo::SecretStore> {
            return std::make_unique<zuvo::SystemKeyring>(std::chrono::seconds(10));
        };
        zuvo::VocetteGUI window(recognizer, std::move(services));
        log_callback.attach([&window](const std::string& m) { window.log_message(m); });
        quit_signals.set_quit([&window](int signal) {
            zuvo::log("zuvo: " + std::string(strsignal(signal)) + " received, quitting.");
            window.quit_app();
        });
        zuvo::arm_display_loss([&log_callback, &recognizer] {
            // The window cannot show anything any more: late reports go to the log file.
            log_callback.attach([](const std::string& m) { zuvo::log(m); });
            recognizer.close_phrase_writer();
        });
        window.show();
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
        zuvo::disarm_display_loss();
        // Stop listening and send late reports to the log file only: the window goes first.
        if (recognizer.is_running()) recognizer.stop();
        log_callback.attach([](const std::string& m) { zuvo::log(m); });
        return status;
    } catch (const std::exception& e) {
        zuvo::report_start_failure(*logger, e);
        return 1;
    }
}
