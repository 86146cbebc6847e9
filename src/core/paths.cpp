#include "core/paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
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

fs::path home_dir(const EnvLookup& env) {
    if (auto h = env("HOME"); h && !h->empty()) return *h;
    if (auto h = env("USERPROFILE"); h && !h->empty()) return *h;
    return fs::current_path();
}

fs::path user_data_dir(const std::string& os, const EnvLookup& env, const fs::path& home) {
    if (os == "Windows") {
        auto local = env("LOCALAPPDATA");
        fs::path base = (local && !local->empty()) ? fs::path(*local) : home;
        return base / "Zuvo";
    }
    if (os == "Darwin") return home / "Library" / "Application Support" / "Zuvo";
    return home / ".zuvo";
}

fs::path ensure_user_data_dir() {
    auto env = process_env();
    fs::path dir = user_data_dir(os_name(), env, home_dir(env));
    fs::create_directories(dir);  // throws when it cannot be made
    return dir;
}

fs::path executable_path() {
#ifdef _WIN32
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return fs::path(std::wstring(buf.data(), n));
#else
    std::error_code ec;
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
    return exe_dir.filename() == "bin" && fs::is_directory(installed_resource_dir(exe_dir), ec);
}

bool is_packaged() { return is_packaged_at(program_dir()); }

fs::path resource_dir() {
    fs::path exe_dir = program_dir();
    return is_packaged_at(exe_dir) ? installed_resource_dir(exe_dir) : exe_dir;
}

fs::path store_dir() { return is_packaged() ? ensure_user_data_dir() : program_dir(); }

}  // namespace zuvo
