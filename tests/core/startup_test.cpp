#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/log_callback.h"
#include "core/single_instance.h"

TEST(SingleInstanceGuard, SecondGuardIsRefusedUntilTheFirstIsReleased) {
    // A port of its own, so the test does not meet a running Zuvo.
    constexpr uint16_t port = 44871;
    auto first = zuvo::SingleInstanceGuard::acquire(port);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zuvo::SingleInstanceGuard::acquire(port), nullptr);
    first.reset();
    EXPECT_NE(zuvo::SingleInstanceGuard::acquire(port), nullptr);
}

TEST(SingleInstanceGuard, NoSocketIsAFailureNotASecondCopy) {
    // In a child whose file limit is used up, socket() fails with EMFILE.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
        rlimit normal{};
        getrlimit(RLIMIT_NOFILE, &normal);
        rlimit used_up{3, normal.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &used_up) != 0) _exit(10);
        int outcome = 4;
        try {
            auto guard = zuvo::SingleInstanceGuard::acquire(44872);
            outcome = guard ? 2 : 1;
        } catch (const zuvo::SingleInstanceError& e) {
            // The sanitizers need files of their own to look at the exception.
            setrlimit(RLIMIT_NOFILE, &normal);
            outcome = std::strstr(e.what(), "Could not create the single-instance socket: Too many open files") ? 0 : 3;
        }
        _exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as another copy, 2: a guard without a socket, 3: wrong text";
}

TEST(QueuedLogCallback, QueuedMessagesReachTheWindowFirstAndInOrder) {
    zuvo::QueuedLogCallback callback;
    std::vector<std::string> shown;
    callback("one");
    callback("two");
    EXPECT_TRUE(shown.empty());
    callback.attach([&](const std::string& m) { shown.push_back(m); });
    callback("three");
    EXPECT_EQ(shown, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(QueuedLogCallback, MessagesFromOtherThreadsAreNeitherLostNorReordered) {
    zuvo::QueuedLogCallback callback;
    std::vector<std::string> shown;
    std::thread sender([&] {
        for (int i = 0; i < 2000; ++i) callback(std::to_string(i));
    });
    callback.attach([&](const std::string& m) { shown.push_back(m); });
    sender.join();
    ASSERT_EQ(shown.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(shown[i], std::to_string(i));
}
