#pragma once
// A log record written straight to the file, for when the shared channel cannot take it (and for
// the console copy, which keeps its lines out of the channel).
#include <chrono>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "base/files.h"

namespace zuvo {

// Appends "time - level - message\n" in its own open/append/close. Returns false on any failure.
inline bool append_log_record(const std::string& path, const std::string& level, const std::string& message) {
    const std::string line =
        format_local_seconds(std::chrono::system_clock::now()) + " - " + level + " - " + message + "\n";
    try {
        RegularFile::open(path, RegularFile::Mode::append).append(line);
        return true;
    } catch (const FileRefused&) {
        return false;
    }
}

}  // namespace zuvo
