#pragma once
// Small helpers every test folder shares: temporary folders, file reading, a test logger.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"

namespace zuvo::test {

// A local wall-clock moment, so that expectations can be written as local time text.
inline std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int micros = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
std::vector<std::string> read_lines(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
size_t count_occurrences(const std::string& haystack, const std::string& needle);

// Makes an SQLite file read-only as SQLite itself sees it (its header's write version), so that
// every write fails whoever runs the test, root included; false gives it back.
void set_store_read_only(const std::filesystem::path& db_file, bool read_only);

// A development-run location whose program folder is `dir`.
LogLocation dev_location(const std::filesystem::path& dir);

// Makes a logger writing to dir/app_log.txt the process-wide one and returns it.
FileLogger& init_test_logging(const std::filesystem::path& dir);

// An unprivileged account for tests that need a second local user (sway refuses root; a command
// from another user must be refused). Made on first use; absent when this process is not root.
struct TestUser {
    unsigned uid = 0;
    unsigned gid = 0;
    std::string name;
};
std::optional<TestUser> unprivileged_user();

// Runs `body` in a child process as `user` and returns what it returns (its exit status; 125
// when the child could not become the user).
int run_as(const TestUser& user, const std::function<int()>& body);

// An environment holding just these variables, for code that reads it through a lookup function.
inline std::function<std::optional<std::string>(const std::string&)> env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace zuvo::test
