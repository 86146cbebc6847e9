#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/log_callback.h"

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
