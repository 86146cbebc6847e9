#include <gtest/gtest.h>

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
