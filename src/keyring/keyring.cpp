#include "keyring/keyring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

SecretResult unavailable(std::string why) {
    SecretResult r;
    r.status = SecretResult::Status::unavailable;
    r.error = std::move(why);
    return r;
}

SecretResult no_session_bus() { return unavailable("there is no desktop session bus to reach a keyring on"); }

std::string no_answer_within(std::chrono::milliseconds timeout) {
    const auto tenths = (timeout.count() + 50) / 100;
    std::string seconds = std::to_string(tenths / 10);
    if (tenths % 10) {
        seconds += '.';
        seconds += std::to_string(tenths % 10);
    }
    return "the keyring did not answer within " + seconds + " s";
}

SecretResult result_of(const QKeychain::Job& job) {
    SecretResult r;
    switch (job.error()) {
        case QKeychain::NoError:
            r.status = SecretResult::Status::ok;
            break;
        case QKeychain::EntryNotFound:
            r.status = SecretResult::Status::not_found;
            break;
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
    if (r.ok()) {
        if (auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(&job)) r.value = read->textData().toStdString();
    }
    return r;
}

// Starts `job`, which belongs to nobody from here on: it deletes itself once it has finished,
// however late that is. `answered` hears of it unless `context` is gone by then.
template <class F>
void start_job(QKeychain::Job* job, QObject* context, F answered) {
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context, [answered](QKeychain::Job* j) { answered(result_of(*j)); });
    job->start();
}

// One call that the caller waits for, at most `timeout`.
SecretResult wait_for(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    if (!session_bus_expected()) {
        delete job;  // never started
        return no_session_bus();
    }
    AppForCall app;
    QEventLoop loop;
    std::optional<SecretResult> result;
    start_job(job, &loop, [&](SecretResult r) {
        result = std::move(r);
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return result ? *result : unavailable(no_answer_within(timeout));
}

}  // namespace

// ---------------------------------------------------------------- one key, several keys

struct BackgroundKeyringRead::State {
    std::vector<std::string> keys;
    std::chrono::milliseconds timeout;
    std::function<void(KeyringAnswers)> done;
    KeyringAnswers answers;
    bool over = false;
    // The connections to the jobs end with it, so that an answer after the end finds nobody.
    QObject context;
    QTimer deadline;

    void ask_next() {
        if (answers.size() == keys.size()) return finish({});
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(QString::fromStdString(keys[answers.size()]));
        start_job(job, &context, [this](SecretResult r) {
            if (over) return;
            const bool gone = r.status == SecretResult::Status::unavailable;
            answers.emplace_back(keys[answers.size()], std::move(r));
            // A keyring that is not there is not asked again for every other key.
            if (gone) return finish(answers.back().second.error);
            ask_next();
        });
    }

    // Keys without an answer are unreachable for `why`.
    void finish(const std::string& why) {
        if (over) return;
        over = true;
        deadline.stop();
        for (size_t i = answers.size(); i < keys.size(); ++i) answers.emplace_back(keys[i], unavailable(why));
        auto call = std::move(done);
        if (call) call(std::move(answers));
    }
};

BackgroundKeyringRead::BackgroundKeyringRead(std::vector<std::string> keys, std::chrono::milliseconds timeout,
                                             std::function<void(KeyringAnswers)> done)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.keys = std::move(keys);
    s.timeout = timeout;
    s.done = std::move(done);
    s.deadline.setSingleShot(true);
    QObject::connect(&s.deadline, &QTimer::timeout, &s.context, [&s] { s.finish(no_answer_within(s.timeout)); });
    // Even an answer known at once comes on the event loop, as `done` promises.
    const bool reachable = session_bus_expected();
    QTimer::singleShot(0, &s.context, [&s, reachable] {
        if (s.keys.empty()) return s.finish({});
        if (!reachable) return s.finish(no_session_bus().error);
        s.deadline.start(s.timeout);
        s.ask_next();
    });
}

BackgroundKeyringRead::~BackgroundKeyringRead() = default;

KeyringAnswers read_keyring(const std::vector<std::string>& keys, std::chrono::milliseconds timeout,
                            const std::function<bool()>& stop) {
    AppForCall app;
    QEventLoop loop;
    std::optional<KeyringAnswers> answers;
    auto read = std::make_unique<BackgroundKeyringRead>(keys, timeout, [&](KeyringAnswers a) {
        answers = std::move(a);
        loop.quit();
    });
    QTimer ask_stop;
    if (stop) {
        QObject::connect(&ask_stop, &QTimer::timeout, &loop, [&] {
            if (stop()) loop.quit();
        });
        ask_stop.start(50);
    }
    if (!stop || !stop()) loop.exec();
    read.reset();
    if (answers) return *answers;
    KeyringAnswers none;
    for (const auto& key : keys) none.emplace_back(key, unavailable("the wait for the keyring was stopped"));
    return none;
}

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

// ---------------------------------------------------------------- the store's calls

SystemKeyring::SystemKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}
SystemKeyring::~SystemKeyring() = default;

SecretResult SystemKeyring::read(const std::string& key) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    return wait_for(job, timeout_);
}

SecretResult SystemKeyring::write(const std::string& key, const std::string& value) {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(value));
    return wait_for(job, timeout_);
}

SecretResult SystemKeyring::remove(const std::string& key) {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    SecretResult r = wait_for(job, timeout_);
    // Nothing to remove is what removing wants.
    if (r.status == SecretResult::Status::not_found) r.status = SecretResult::Status::ok;
    return r;
}

}  // namespace zuvo
