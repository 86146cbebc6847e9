#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>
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
    TempDir data;
    const fs::path fallback = data / ("run-" + std::to_string(geteuid()));

    EXPECT_EQ(zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", runtime.path().string()}}), data.path()),
              runtime / "zuvo");
    EXPECT_EQ(mode_of(runtime / "zuvo"), 0700u);
    // No runtime folder, a relative one, or one open to others: a private folder in the data
    // folder, which no other user can make first (as one could /tmp/zuvo-UID).
    TempDir open_runtime;
    fs::permissions(open_runtime.path(), fs::perms(0777));
    for (const auto& value : std::vector<std::optional<std::string>>{
             std::nullopt, std::string(""), std::string("run/user"), open_runtime.path().string()}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        auto env = value ? env_of({{"XDG_RUNTIME_DIR", *value}}) : env_of({});
        EXPECT_EQ(zuvo::instance_folder(env, data.path()), fallback);
        EXPECT_EQ(mode_of(fallback), 0700u);
    }
    EXPECT_FALSE(fs::exists(open_runtime / "zuvo"));
    // A data folder so deep that a socket cannot be named in it: the folder in /tmp after all.
    const fs::path deep = data / std::string(120, 'd');
    EXPECT_EQ(zuvo::instance_folder(env_of({}), deep), fs::path("/tmp") / ("zuvo-" + std::to_string(geteuid())));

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
            zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", planted.path().string()}}), data.path());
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

// su, ssh, cron or a tmux server started earlier give a shell another runtime folder, or none: the
// lock in the data folder still finds the running copy, and commands still reach it.
TEST(SingleInstanceGuard, ACopyStartedWithAnotherRuntimeFolderIsRefusedAndItsCommandsArrive) {
    TempDir data;
    TempDir session_runtime;
    TempDir other_runtime;
    const fs::path session = zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", session_runtime.path().string()}}), data.path());
    auto running = SingleInstanceGuard::acquire(session, data.path());
    ASSERT_NE(running, nullptr);
    std::atomic<int> taken{0};
    running->serve([&](const std::string&) -> std::string {
        ++taken;
        return {};
    });
    struct Case {
        const char* shell;
        fs::path folder;
    } cases[] = {
        {"another runtime folder", zuvo::instance_folder(env_of({{"XDG_RUNTIME_DIR", other_runtime.path().string()}}), data.path())},
        {"no runtime folder", zuvo::instance_folder(env_of({}), data.path())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        ASSERT_NE(c.folder, session);
        EXPECT_EQ(SingleInstanceGuard::acquire(c.folder, data.path()), nullptr);
        EXPECT_EQ(zuvo::send_instance_command("toggle", c.folder, data.path()).outcome, CommandOutcome::Taken);
    }
    EXPECT_EQ(taken, 2);
    running.reset();
    // Once it has ended, any shell's copy starts, and a command says that none runs.
    EXPECT_EQ(zuvo::send_instance_command("toggle", cases[0].folder, data.path()).outcome, CommandOutcome::NotRunning);
    EXPECT_NE(SingleInstanceGuard::acquire(cases[1].folder, data.path()), nullptr);
}

// The running copy serves its clients side by side and gives each a deadline for its whole
// line: neither a crowd of silent connections nor one that sends a byte now and then holds up a
// command, and both are cut off.
TEST(SingleInstanceGuard, ClientsThatDawdleHoldUpNoCommandAndAreCutOff) {
    TempDir dir;
    auto guard = SingleInstanceGuard::acquire(dir.path());
    ASSERT_NE(guard, nullptr);
    guard->serve([](const std::string&) -> std::string { return {}; });
    auto connect_to = [&] {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return s;
    };
    // Whether the server closed `s` within `limit` (generous: this is about ending, not speed).
    auto closed_by_server = [](int s, std::chrono::seconds limit) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return false;
        char c;
        return recv(s, &c, 1, 0) == 0;
    };
    struct Case {
        const char* clients;
        int count;
        bool dribble;  // a byte now and then, never a line end
    } cases[] = {
        {"twenty silent connections", 20, false},
        {"one that dribbles", 1, true},
        {"more silent ones than are served at once", 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clients);
        std::vector<int> idle;
        for (int i = 0; i < c.count; ++i) idle.push_back(connect_to());
        std::atomic<bool> dribbling{c.dribble};
        std::thread dribbler([&] {
            while (dribbling) {
                (void)!send(idle[0], "x", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        for (int i = 0; i < 3; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            auto result = zuvo::send_instance_command("show", dir.path());
            EXPECT_EQ(result.outcome, CommandOutcome::Taken) << result.message;
            if (i == 0)
                std::cout << c.clients << ": a command answered after "
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count() << " s\n";
        }
        EXPECT_TRUE(closed_by_server(idle.back(), std::chrono::seconds(30)));
        EXPECT_TRUE(closed_by_server(idle[0], std::chrono::seconds(30)));
        dribbling = false;
        dribbler.join();
        for (int s : idle) close(s);
    }
}
