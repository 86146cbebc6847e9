// Qt's messages reach the console and the log file once the app has installed the bridge.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <regex>

#include "app/qt_log_bridge.h"
#include "core/logger.h"
#include "test_util.h"

using zuvo::test::read_lines;
using zuvo::test::TempDir;

TEST(QtLogBridge, ToolkitMessageReachesConsoleAndIsAnInfoRecord) {
    TempDir dir;
    zuvo::test::init_test_logging(dir.path());
    zuvo::install_qt_log_bridge();

    testing::internal::CaptureStderr();
    qWarning("said by the toolkit");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "said by the toolkit\n");

    const std::regex record(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - INFO - said by the toolkit$)");
    int found = 0;
    for (const auto& line : read_lines(dir / "app_log.txt")) found += std::regex_match(line, record);
    EXPECT_EQ(found, 1);
}
