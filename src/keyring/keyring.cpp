/*
 * Turns QtKeychain's asynchronous jobs into blocking calls. Reading, writing and removing each
 * prepare a job on the stack and hand it to one helper, which waits in a local event loop until
 * the job finishes or the time runs out, then translates the outcome into a SecretResult. Where
 * the session has no bus to reach a keyring on, the helper answers "unavailable" without starting
 * the job. A separate function condenses the result of start-up reading into at most one log line.
 */
#include "keyring/keyring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <qt6keychain/keychain.h>

#include "core/logger.h"

namespace zuvo {

namespace {

const QString kService = QStringLiteral("zuvo");

// A terminal program has no Qt application object; the jobs need one for their event loop.
class AppForCall {
public:
    AppForCall() {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

private:
    // QCoreApplication keeps referring to argc and argv for its whole life, so they are members
    // declared before app_: members are destroyed in reverse order, and the application goes
    // first.
    int argc_ = 1;
    char name_[5] = "zuvo";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// On Linux the keyring is a service on the session bus. Without one, D-Bus would try to start a
// bus of its own for the X display, which outlives the program; better to say there is none.
bool session_bus_expected() {
#if defined(__linux__)
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The error_code overload makes a failed lookup count as no bus instead of throwing.
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
#else
    return true;
#endif
}

// The local loop also handles the thread's other events, so in a program with windows, slots and
// timers can run before this returns.
SecretResult run(QKeychain::Job& job, std::chrono::milliseconds timeout) {
    if (!session_bus_expected()) {
        SecretResult r;
        r.status = SecretResult::Status::unavailable;
        r.error = "there is no desktop session bus to reach a keyring on";
        return r;
    }
    AppForCall app;
    // The job lives on the caller's stack and is read after it finishes, so it must not delete
    // itself.
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(timeout.count()));
    job.start();
    // A job may finish inside start(). Quitting a loop that is not yet running has no effect, so
    // entering it then would wait out the whole timeout.
    if (!finished) loop.exec();
    SecretResult r;
    // Both the job and the timer end the loop the same way; only the flag tells them apart.
    if (!finished) {
        r.status = SecretResult::Status::unavailable;
        r.error = "the keyring did not answer";
        return r;
    }
    switch (job.error()) {
        case QKeychain::NoError:
            r.status = SecretResult::Status::ok;
            break;
        case QKeychain::EntryNotFound:
            r.status = SecretResult::Status::not_found;
            break;
        // A missing backend and a denied access are both reported as unavailable, apart from an
        // entry that does not exist and from other failures.
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            r.status = SecretResult::Status::unavailable;
            break;
        default:
            r.status = SecretResult::Status::failed;
            break;
    }
    if (!r.ok()) r.error = job.errorString().toStdString();
    return r;
}

}  // namespace

// Found keys take precedence: if there are any, an error beside them is not logged. With neither
// keys nor an error, nothing is written.
void report_keyring_read(const KeyringRead& read) {
    if (!read.found.empty()) {
        std::string names;
        for (const auto& k : read.found) names += (names.empty() ? "" : ", ") + k;
        log("Keys read from the system keyring: " + names, "INFO");
    } else if (!read.reachable && !read.error.empty()) {
        log("No system keyring (" + read.error + "); keys are read from settings.ini", "INFO");
    } else if (!read.error.empty()) {
        log("The system keyring refused a read: " + read.error, "WARNING");
    }
}

SystemKeyring::SystemKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}
SystemKeyring::~SystemKeyring() = default;

SecretResult SystemKeyring::read(const std::string& key) {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(QString::fromStdString(key));
    SecretResult r = run(job, timeout_);
    if (r.ok()) r.value = job.textData().toStdString();
    return r;
}

SecretResult SystemKeyring::write(const std::string& key, const std::string& value) {
    QKeychain::WritePasswordJob job(kService);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(value));
    return run(job, timeout_);
}

// After removing an absent key the status is ok but the error text from run() is still filled in,
// so judge the result by its status.
SecretResult SystemKeyring::remove(const std::string& key) {
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(QString::fromStdString(key));
    SecretResult r = run(job, timeout_);
    // Nothing to remove is what removing wants.
    if (r.status == SecretResult::Status::not_found) r.status = SecretResult::Status::ok;
    return r;
}

}  // namespace zuvo
