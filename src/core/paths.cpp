#include "core/paths.h"
#include "core/home.h"

#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace zuvo {

EnvLookup process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::string os_name() {
#ifdef _WIN32
    return "Windows";
#else
    struct utsname u {};
    if (uname(&u) == 0) return u.sysname;
    return "Unknown";
#endif
}

fs::path resolve_home(const EnvLookup& env, const std::optional<std::string>& account_home) {
#ifdef _WIN32
    const std::string variable = "USERPROFILE";
#else
    const std::string variable = "HOME";
#endif
    std::optional<std::string> given = env(variable);
    std::string source = variable;
    // Only an unset variable falls back to the account's home. One that is set but empty or
    // relative ends in an exception below, with source naming the value at fault.
    if (!given) {
        if (!account_home)
            throw std::runtime_error(variable + " is not set and the system names no home folder for this user: set " +
                                     variable + " to your home folder.");
        given = account_home;
        source = "the home folder the system gives for this user";
    }
    if (given->empty())
        throw std::runtime_error(source + " is empty: set " + variable + " to your home folder.");
    const fs::path home(*given);
    if (!home.is_absolute())
        throw std::runtime_error(source + " is not an absolute path ('" + *given + "'): set " + variable +
                                 " to your home folder.");
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined gives false and is reported
    // like a missing one.
    if (!fs::is_directory(home, ec))
        throw std::runtime_error(source + " names a folder that does not exist ('" + *given + "'): set " + variable +
                                 " to your home folder.");
    return home;
}

std::optional<std::string> account_home() {
#ifdef _WIN32
    return std::nullopt;
#else
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, and 16384 bytes is then the starting
    // size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again, up to 1
    // MiB: from 16384 bytes that is at most six doublings.
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!found || !found->pw_dir) return std::nullopt;
    // The strings of the entry lie inside buf, so the folder has to be copied out before buf is
    // destroyed.
    return std::string(found->pw_dir);
#endif
}

// The user database is not asked when HOME is set, since resolve_home would ignore the answer; on
// Windows account_home is absent either way.
fs::path home_dir(const EnvLookup& env) { return resolve_home(env, env("HOME") ? std::nullopt : account_home()); }

fs::path user_data_dir(const std::string& os, const EnvLookup& env, const fs::path& home) {
    if (os == "Windows") {
        auto local = env("LOCALAPPDATA");
        fs::path base = (local && !local->empty()) ? fs::path(*local) : home;
        return base / "Zuvo";
    }
    if (os == "Darwin") return home / "Library" / "Application Support" / "Zuvo";
    return home / ".zuvo";
}

namespace {

struct PrivacyNotices {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    std::vector<std::string> pending;
};

PrivacyNotices& privacy_notices() {
    static PrivacyNotices notices;
    return notices;
}

void tell_privacy(const std::string& sentence) {
    auto& n = privacy_notices();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(n.mutex);
        if (!n.sink) {
            n.pending.push_back(sentence);
            return;
        }
        sink = n.sink;
    }
    sink(sentence);
}

std::string mode_text(fs::perms p) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(p) & 07777u);
    return text;
}

}  // namespace

void set_privacy_notice_sink(std::function<void(const std::string&)> sink) {
    auto& n = privacy_notices();
    std::vector<std::string> pending;
    {
        std::lock_guard lock(n.mutex);
        n.sink = sink;
        if (sink) pending.swap(n.pending);
    }
    for (const auto& sentence : pending) sink(sentence);
}

void create_private_file(const fs::path& path) {
#ifndef _WIN32
    // O_EXCL: whatever is there already is the caller's to check; O_NONBLOCK: a named pipe that
    // appears meanwhile must not hold anything up.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
#else
    (void)path;
#endif
}

std::optional<std::string> make_private(const fs::path& path) {
#ifndef _WIN32
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_directory(status))) return std::nullopt;
    const fs::perms before = status.permissions();
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((before & others) == fs::perms::none) return std::nullopt;
    const fs::perms after = before & ~others;
    const std::string what = fs::is_directory(status) ? "folder" : "file";
    fs::permissions(path, after, fs::perm_options::replace, ec);
    if (ec)
        return "The " + what + " " + path.string() + " may be read by other users (mode " + mode_text(before) +
               ") and could not be made private: " + ec.message() + ".";
    return "The " + what + " " + path.string() + " could be read by other users (mode " + mode_text(before) +
           "): now only its owner may (mode " + mode_text(after) + ").";
#else
    (void)path;
    return std::nullopt;
#endif
}

fs::path ensure_user_data_dir() {
    auto env = process_env();
    fs::path dir = user_data_dir(os_name(), env, home_dir(env));
    // Below a home that exists: only Zuvo's own folders are made.
#ifndef _WIN32
    fs::create_directories(dir.parent_path());  // throws when it cannot be made
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    const int error = errno;
    std::error_code ec;
    if (error != EEXIST || !fs::is_directory(dir, ec))
        throw fs::filesystem_error("cannot create the data folder", dir, std::error_code(error, std::generic_category()));
    if (auto sentence = make_private(dir)) tell_privacy(*sentence);
#else
    fs::create_directories(dir);  // throws when it cannot be made
#endif
    return dir;
}

fs::path executable_path() {
#ifdef _WIN32
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return fs::path(std::wstring(buf.data(), n));
#else
    std::error_code ec;
    // On Linux this link leads to the running file itself, so neither the command line nor PATH
    // plays a part.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return fs::absolute("zuvo");
#endif
}

fs::path program_dir() { return executable_path().parent_path(); }

fs::path installed_resource_dir(const fs::path& exe_dir) {
    return exe_dir.parent_path() / "share" / "zuvo";
}

bool is_packaged_at(const fs::path& exe_dir) {
    std::error_code ec;
    // Both conditions must hold: /usr/bin counts as packaged only if /usr/share/zuvo is a folder.
    // A build folder that happens to be called bin stays a development run, and an error while
    // looking counts as no.
    return exe_dir.filename() == "bin" && fs::is_directory(installed_resource_dir(exe_dir), ec);
}

bool is_packaged() { return is_packaged_at(program_dir()); }

fs::path resource_dir() {
    fs::path exe_dir = program_dir();
    return is_packaged_at(exe_dir) ? installed_resource_dir(exe_dir) : exe_dir;
}

// The packaged branch may create the folder and throws when the home folder is unusable; the
// development branch creates nothing.
fs::path store_dir() { return is_packaged() ? ensure_user_data_dir() : program_dir(); }

}  // namespace zuvo
