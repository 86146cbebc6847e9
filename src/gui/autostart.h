#pragma once
// Starting Zuvo at login, the XDG way: a desktop entry in $XDG_CONFIG_HOME/autostart (by default
// ~/.config/autostart) that the session starts. The file's presence is the setting; nothing of it
// is kept in settings.ini.
#include <filesystem>
#include <string>

#include "core/paths.h"

namespace zuvo {

// $XDG_CONFIG_HOME/autostart/zuvo.desktop; HOME/.config when XDG_CONFIG_HOME is unset, empty or
// not absolute (XDG says a relative one is to be ignored).
std::filesystem::path autostart_file(const EnvLookup& env = process_env());

// The entry that starts `program` (an absolute path, quoted as desktop entries quote).
std::string autostart_entry(const std::filesystem::path& program);

// Whether the session starts Zuvo at login: our file is there and not hidden. False when there is
// no home folder to look in.
bool autostart_enabled(const EnvLookup& env = process_env());

// Writes the entry (creating the folder) or removes the file. Throws a sentence that names the
// file (or why there is no home folder) when it cannot.
void set_autostart(bool on, const std::filesystem::path& program, const EnvLookup& env = process_env());

}  // namespace zuvo
