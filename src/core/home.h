#pragma once
// The user's home folder, and what makes one usable: files Zuvo keeps there must not land in
// whatever folder the program was started from, or in folders made up on the spot.
#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.h"

namespace zuvo {

// The home folder from the environment: HOME (USERPROFILE on Windows), or when that is unset
// `account_home`, the home the system's user database gives. Throws std::runtime_error with a
// message naming the variable when the folder is empty, relative or no existing folder.
std::filesystem::path resolve_home(const EnvLookup& env, const std::optional<std::string>& account_home);

// The home folder of this process's user in the system's user database (getpwuid); absent when
// there is no entry or the system has none.
std::optional<std::string> account_home();

}  // namespace zuvo
