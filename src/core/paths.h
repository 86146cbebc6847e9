#pragma once
// Where Zuvo's files live: the per-user data folder, the program's own folder, the resource
// folder, and whether this is a packaged or a development run.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

// Looks up an environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment as an EnvLookup.
EnvLookup process_env();

// The operating system's name as the system reports it: "Windows", "Darwin" or uname's sysname.
std::string os_name();

// The user's home folder (HOME, or USERPROFILE on Windows).
std::filesystem::path home_dir(const EnvLookup& env = process_env());

// The per-user data folder, a pure function of its inputs; it does not create anything.
//   Windows: LOCALAPPDATA (home when unset or empty) / "Zuvo"
//   Darwin:  home / "Library" / "Application Support" / "Zuvo"
//   other:   home / ".zuvo"
std::filesystem::path user_data_dir(const std::string& os, const EnvLookup& env,
                                    const std::filesystem::path& home);

// The per-user data folder of this process, created with its parents. The folder itself is made
// 0700; one that allows the group or others in is tightened, which the log is told once.
std::filesystem::path ensure_user_data_dir();

// What was dictated lives in the data folder, the store (and its -wal and -shm), the log and the
// unsaved-phrases file: only their owner may read them.
//
// Creates an empty file that only its owner may read and write, unless something is at the path
// already. Never throws: a path that cannot be created is left to the caller's own open to report.
void create_private_file(const std::filesystem::path& path);
// Takes from `path` every permission of the group and others, when it has any, and returns the
// sentence to log then; absent when nothing at the path needed it. Never throws: a change the
// system refuses is reported in the sentence.
std::optional<std::string> make_private(const std::filesystem::path& path);
// Where ensure_user_data_dir's sentences go: kept until the logger sets this (it does once its
// file is open), then passed on as they come.
void set_privacy_notice_sink(std::function<void(const std::string&)> sink);

// Full path of the running executable.
std::filesystem::path executable_path();

// Folder of the running executable: the program's own folder in a development run.
std::filesystem::path program_dir();

// The installed resource folder that belongs to an executable in PREFIX/bin: PREFIX/share/zuvo.
std::filesystem::path installed_resource_dir(const std::filesystem::path& exe_dir);

// Packaged exactly when the installed resource folder exists beside the executable's prefix.
bool is_packaged_at(const std::filesystem::path& exe_dir);
bool is_packaged();

// Read-only resources (icons, prompt file): PREFIX/share/zuvo when packaged, else the program folder.
std::filesystem::path resource_dir();

// Where the store and settings.ini live: the per-user data folder when packaged (created when
// needed), the program folder in a development run.
std::filesystem::path store_dir();

}  // namespace zuvo
