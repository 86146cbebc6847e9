// The desktop keyring when it is slow, broken or silent (a stand-in for it on a private bus; see
// secret_service_stand_in.py). Each case runs in a process of its own, made before this process
// touches D-Bus: the bus connection is made once per process and kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "core/settings.h"
#include "keyring/keyring.h"
#include "secret_service_stand_in.h"

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using Mode = SecretServiceStandIn::Mode;
using Status = SecretResult::Status;

// Runs `body` in a child process that meets `keyring`; its sentence on what went wrong, empty when
// nothing did, or how the child died.
std::string in_child(const SecretServiceStandIn& keyring, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
        std::string failure = body();
        (void)!write(pipe_fds[1], failure.data(), failure.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return said + " (the process died of " + strsignal(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return said + " (the process failed)";
    return said;
}

// Runs the event loop of the process for `how_long`: late answers arrive meanwhile.
void run_events_for(std::chrono::milliseconds how_long) {
    QTimer::singleShot(how_long, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

std::string expect_status(const SecretResult& r, Status status, const std::string& what) {
    if (r.status == status) return {};
    return what + ": status " + std::to_string(static_cast<int>(r.status)) + " (" + r.error + ")";
}

// The keyring answers after the caller stopped waiting (a keyring waiting for its unlock prompt):
// the answer used to reach a job that was gone and end the program with SIGSEGV.
TEST(SlowKeyring, AnAnswerAfterTheTimeLimitIsIgnoredAndTheNextCallWorks) {
    struct Case {
        const char* name;
        Mode mode;
        Status later;  // what a call that waits long enough gets
    } cases[] = {
        {"answers with the entry", Mode::answer, Status::ok},
        {"answers with an error", Mode::fail, Status::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretServiceStandIn keyring(c.mode, 1500ms, {{"speech_key", "late-key"}});
        std::string failure = in_child(keyring, [&]() -> std::string {
            int argc = 1;
            char name[] = "test";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            SecretResult early = SystemKeyring(300ms).read("speech_key");
            if (auto f = expect_status(early, Status::unavailable, "the hasty read"); !f.empty()) return f;
            if (early.error != "the keyring did not answer within 0.3 s") return "said: " + early.error;
            // Written while an earlier call is still out: it too waits its turn.
            SecretResult write = SystemKeyring(300ms).write("ai_api_key", "x");
            if (auto f = expect_status(write, Status::unavailable, "the hasty write"); !f.empty()) return f;
            run_events_for(6s);
            SecretResult patient = SystemKeyring(30s).read("speech_key");
            if (auto f = expect_status(patient, c.later, "the patient read"); !f.empty()) return f;
            if (c.later == Status::ok && patient.value != "late-key") return "read " + patient.value;
            return {};
        });
        EXPECT_EQ(failure, "");
    }
}

// Start-up's read of all keys: the keys one after another, one time limit for them all; a stop
// ends the wait at once.
TEST(SlowKeyring, StartUpReadsAllKeysWithinOneTimeLimit) {
    const std::vector<std::string> keys = Settings::secret_keys();
    struct Case {
        const char* name;
        Mode mode;
        std::chrono::milliseconds delay;
        std::chrono::milliseconds limit;
        bool stop_soon;
        std::map<std::string, Status> expected;  // keys not named: unavailable
        std::string unanswered;                  // the reason of those
    } cases[] = {
        {"a keyring that answers", Mode::answer, 100ms, 60s, false,
         {{"speech_key", Status::ok}, {"ai_api_key", Status::not_found}, {"MIXPANEL_TOKEN", Status::not_found},
          {"GA4_API_SECRET", Status::not_found}, {"transcription_api_key", Status::ok}},
         ""},
        // Each key would take several seconds: the limit cuts the whole read, not each key.
        {"a keyring that fails slowly", Mode::fail, 1500ms, 4s, false,
         {{"speech_key", Status::failed}}, "the keyring did not answer within 4 s"},
        {"a keyring that never answers, and a stop", Mode::hang, 0ms, 60s, true, {}, "the wait for the keyring was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretServiceStandIn keyring(c.mode, c.delay, {{"speech_key", "s-key"}, {"transcription_api_key", "t-key"}});
        std::string failure = in_child(keyring, [&]() -> std::string {
            int argc = 1;
            char name[] = "test";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            const auto started = std::chrono::steady_clock::now();
            auto stop = [&] { return c.stop_soon && std::chrono::steady_clock::now() - started > 300ms; };
            KeyringAnswers answers = read_keyring(keys, c.limit, stop);
            if (answers.size() != keys.size()) return "answers for " + std::to_string(answers.size()) + " keys";
            std::string failures;
            for (size_t i = 0; i < keys.size(); ++i) {
                const auto& [key, r] = answers[i];
                if (key != keys[i]) failures += "answer " + std::to_string(i) + " is for " + key + "; ";
                auto it = c.expected.find(key);
                const Status want = it == c.expected.end() ? Status::unavailable : it->second;
                failures += expect_status(r, want, key);
                if (it == c.expected.end() && r.error != c.unanswered) failures += key + " said " + r.error + "; ";
            }
            if (answers[0].second.ok() && answers[0].second.value != "s-key") failures += "speech_key wrong; ";
            // A read that has ended asks for no more keys (the call under way may still go on).
            const auto asked = keyring.calls().size();
            run_events_for(4s);
            if (keyring.calls().size() > asked + 1) failures += "went on asking after the end; ";
            return failures;
        });
        EXPECT_EQ(failure, "");
    }
}

}  // namespace
}  // namespace zuvo::test
