#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using zuvo::CommandOutcome;
using zuvo::SingleInstanceGuard;
using zuvo::test::TempDir;
using zuvo::test::env_of;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Whether a guard can be taken in `folder` from another process (flock is per open file, but a
// separate process shows what a second copy of the program meets).
bool taken_elsewhere(const fs::path& folder) {
    pid_t pid = fork();
    if (pid == 0) _exit(SingleInstanceGuard::acquire(folder) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

TEST(SingleInstanceGuard, ASecondCopyIsRefusedUntilTheFirstEndsHoweverItEnds) {
    TempDir dir;
    auto first = SingleInstanceGuard::acquire(dir.path());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstanceGuard::acquire(dir.path()), nullptr);
    EXPECT_TRUE(taken_elsewhere(dir.path()));
    first.reset();
    EXPECT_FALSE(taken_elsewhere(dir.path()));

    // A copy killed outright leaves its socket file behind: no copy runs, and the next one starts.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        auto guard = SingleInstanceGuard::acquire(dir.path());
        (void)!write(ready[1], guard ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(SingleInstanceGuard::acquire(dir.path()), nullptr);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(fs::exists(dir / "instance.sock"));
    EXPECT_EQ(zuvo::send_instance_command("toggle", dir.path()).outcome, CommandOutcome::NotRunning);
    EXPECT_NE(SingleInstanceGuard::acquire(dir.path()), nullptr);
}

TEST(SingleInstanceGuard, NoSocketIsAFailureNotASecondCopy) {
    TempDir dir;
    // In a child whose file limit leaves room for the lock alone, socket() fails with EMFILE.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        rlimit normal{};
        getrlimit(RLIMIT_NOFILE, &normal);
        rlimit used_up{4, normal.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &used_up) != 0) _exit(10);
        int outcome = 4;
        try {
            auto guard = SingleInstanceGuard::acquire(dir.path());
            outcome = guard ? 2 : 1;
        } catch (const zuvo::SingleInstanceError& e) {
            // The sanitizers need files of their own to look at the exception.
            setrlimit(RLIMIT_NOFILE, &normal);
            outcome = std::strstr(e.what(), "Too many open files") ? 0 : 3;
        }
        _exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as another copy, 2: a guard without a socket, 3: wrong text";
    // The lock was let go with the failure: a copy starts afterwards.
    EXPECT_NE(SingleInstanceGuard::acquire(dir.path()), nullptr);
}

TEST(SingleInstanceGuard, TheFolderIsTheUsersOwnAndClosedToOthers) {
    TempDir runtime;  // made 0700, as a session's runtime folder is
    const std::string fallback = "/tmp/zuvo-" + std::to_string(geteuid());

    EXPECT_EQ(zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}})), runtime / "zuvo");
    EXPECT_EQ(mode_of(runtime / "zuvo"), 0700u);
    // No runtime folder, a relative one, or one open to others: the per-user folder in /tmp.
    TempDir open_runtime;
    fs::permissions(open_runtime.path(), fs::perms(0777));
    for (const auto& value : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(""), std::string("run/user"), open_runtime.path().string()}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        auto env = value ? env_of({{"XDG_RUNTIME_DIR", *value}}) : env_of({});
        EXPECT_EQ(zuvo::instance_folder(env), fs::path(fallback));
        EXPECT_EQ(mode_of(fallback), 0700u);
    }
    EXPECT_FALSE(fs::exists(open_runtime / "zuvo"));

    // A folder someone else prepared is refused rather than used.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* said;
    } cases[] = {
        {"open to others", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms(0755)); },
         "other users may enter it"},
        {"a link to a folder", [](const fs::path& p) { fs::create_directory_symlink("/tmp", p); }, "not a folder"},
        {"a file", [](const fs::path& p) { zuvo::test::write_file(p, "x"); }, "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir planted;
        c.plant(planted / "zuvo");
        try {
            zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", planted.path().string()}}));
            ADD_FAILURE() << "accepted";
        } catch (const zuvo::SingleInstanceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find((planted / "zuvo").string()), std::string::npos) << e.what();
        }
    }
}

TEST(SingleInstanceGuard, CommandsReachTheRunningCopyAndItsAnswerComesBack) {
    TempDir dir;
    EXPECT_EQ(zuvo::send_instance_command("toggle", dir.path()).outcome, CommandOutcome::NotRunning);

    auto guard = SingleInstanceGuard::acquire(dir.path());
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(mode_of(dir / "instance.sock") & 077, 0u);
    std::mutex m;
    std::vector<std::string> heard;
    guard->serve([&](const std::string& command) -> std::string {
        std::lock_guard lock(m);
        heard.push_back(command);
        if (command == "toggle") return {};
        if (command == "fail") throw std::runtime_error("it broke");
        return "Zuvo does not know the command --" + command + ".";
    });
    struct Case {
        const char* command;
        CommandOutcome outcome;
        std::string message;
    } cases[] = {
        {"toggle", CommandOutcome::Taken, ""},
        {"frobnicate", CommandOutcome::Declined, "Zuvo does not know the command --frobnicate."},
        {"fail", CommandOutcome::Declined, "it broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = zuvo::send_instance_command(c.command, dir.path());
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_EQ(result.message, c.message);
    }
    // A line break would smuggle a second command in: never sent.
    EXPECT_EQ(zuvo::send_instance_command("stop\nquit", dir.path()).outcome, CommandOutcome::Failed);
    guard->stop_serving();
    EXPECT_EQ(heard, (std::vector<std::string>{"toggle", "frobnicate", "fail"}));
    guard.reset();
    EXPECT_EQ(zuvo::send_instance_command("toggle", dir.path()).outcome, CommandOutcome::NotRunning);
    EXPECT_FALSE(fs::exists(dir / "instance.sock"));
}

TEST(SingleInstanceGuard, AnotherUsersCommandIsRefused) {
    auto other = zuvo::test::unprivileged_user();
    if (!other) GTEST_SKIP() << "needs root to make a second user";
    TempDir dir;
    auto guard = SingleInstanceGuard::acquire(dir.path());
    ASSERT_NE(guard, nullptr);
    std::atomic<int> taken{0};
    std::atomic<int> refused_uid{-1};
    guard->serve(
        [&](const std::string&) -> std::string {
            ++taken;
            return {};
        },
        [&](unsigned uid) { refused_uid = static_cast<int>(uid); });

    auto send_as_other = [&] {
        return zuvo::test::run_as(*other, [&] {
            auto result = zuvo::send_instance_command("start", dir.path());
            return result.outcome == CommandOutcome::Taken ? 0 : result.outcome == CommandOutcome::Failed ? 1 : 2;
        });
    };
    // The private folder keeps the other user from the socket at all.
    EXPECT_EQ(send_as_other(), 1);
    EXPECT_EQ(refused_uid, -1);
    // With the folder and socket opened up (as a careless set-up might), the peer check still refuses.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "instance.sock", fs::perms(0777));
    EXPECT_EQ(send_as_other(), 1);
    guard->stop_serving();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(refused_uid, static_cast<int>(other->uid));
}
