#pragma once
// Shared set-up for the store tests: a real SQLite file in a fresh folder, a logger writing into
// that folder, a settable clock and raw access to the file for checking what was written.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store_helpers.h"
#include "test_util.h"

namespace zuvo::test {


// The records of a log file at level ERROR, one entry per record (its first line).
inline std::vector<std::string> error_records(const std::filesystem::path& log_file) {
    std::vector<std::string> out;
    for (const auto& line : read_lines(log_file))
        if (line.find(" - ERROR - ") != std::string::npos) out.push_back(line);
    return out;
}

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : db(dir / "zuvo.db") {
        init_test_logging(dir.path());
        db.set_clock([t = now] { return *t; });
    }

    const std::filesystem::path path() const { return dir / "zuvo.db"; }
    std::filesystem::path log_file() const { return dir / "app_log.txt"; }
    std::vector<std::string> errors() const { return error_records(log_file()); }

    void set_now(TimePoint t) { *now = t; }

    SQLite::Database raw() const { return SQLite::Database(path().string(), SQLite::OPEN_READWRITE); }
    int64_t query_int(const std::string& sql) const {
        auto c = raw();
        return c.execAndGet(sql).getInt64();
    }
    std::string query_text(const std::string& sql) const {
        auto c = raw();
        return c.execAndGet(sql).getString();
    }

    TempDir dir;
    std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(local_time(2026, 6, 14, 9, 30, 0, 123456));
    Database db;
};

}  // namespace zuvo::test
