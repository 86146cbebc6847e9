/*
 * Gives tests their surroundings: scratch folders, whole-file reading and writing, a logger kept
 * inside a given folder, and a second local account. The file readers and writer report no errors,
 * so a missing file reads as empty. The account parts belong together: unprivileged_user() finds
 * or creates the user, and run_as() forks a child that becomes it, which takes a root parent.
 */
#include "test_util.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zuvo::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl itself, so the path is taken from it
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw on a file it cannot delete, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

size_t count_occurrences(const std::string& haystack, const std::string& needle) {
    // An empty needle is found at every position and would never move the search forward.
    if (needle.empty()) return 0;
    size_t n = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa", at 0 and 2.
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

void set_store_read_only(const fs::path& db_file, bool read_only) {
    // Byte 18 of the header is the file format write version: above 2, SQLite opens the file read-only.
    std::fstream f(db_file, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + db_file.string());
    f.seekp(18);
    f.put(static_cast<char>(read_only ? 3 : 1));
    // Flushed here so that a failed write is reported, not lost when the stream closes.
    if (!f.flush()) throw std::runtime_error("cannot write " + db_file.string());
}

LogLocation dev_location(const fs::path& dir) {
    LogLocation l;
    l.packaged = false;
    l.executable_dir = dir;
    l.program_dir = dir;
    // The data folder is created only when the location is asked for it.
    l.data_dir = [dir] {
        fs::create_directories(dir / "data");
        return dir / "data";
    };
    return l;
}

FileLogger& init_test_logging(const fs::path& dir) { return initialize_logging_at("app_log.txt", dev_location(dir)); }

namespace {
constexpr const char* kTestUserName = "zuvo-test";

std::optional<TestUser> look_up_test_user() {
    passwd* pw = ::getpwnam(kTestUserName);
    if (!pw) return std::nullopt;
    return TestUser{pw->pw_uid, pw->pw_gid, kTestUserName};
}
}  // namespace

std::optional<TestUser> unprivileged_user() {
    if (::geteuid() != 0) return std::nullopt;
    if (auto user = look_up_test_user()) return user;
    // Tests running at once may both try; whichever loses finds the account made.
    int status = std::system("useradd --no-create-home --shell /usr/sbin/nologin zuvo-test >/dev/null 2>&1");
    (void)status;
    return look_up_test_user();
}

int run_as(const TestUser& user, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(125);
        // Stays 125 when body throws. The child leaves through _exit, so it neither runs the
        // parent's exit handlers nor returns into the test program.
        int status = 125;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return 125;
    // Death by a signal is given as shells do it: signal 11 becomes 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zuvo::test
