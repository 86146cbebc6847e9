#pragma once
// zuvo as a package installs it: `cmake --install` of this build into a prefix of the test's own,
// for the end-to-end tests that run the installed program. The including target defines
// ZUVO_CMAKE and ZUVO_BUILD_DIR.
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/posix.h"

namespace zuvo::test {

// Returns the installed executable.
inline std::filesystem::path install_zuvo_into(const std::filesystem::path& prefix) {
    PosixRunner runner;
    RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto r = runner.run({ZUVO_CMAKE, "--install", ZUVO_BUILD_DIR, "--prefix", prefix.string()}, options);
    if (!r.ok()) throw std::runtime_error("cmake --install failed: " + r.err + r.out);
    return prefix / "bin/zuvo";
}

}  // namespace zuvo::test
