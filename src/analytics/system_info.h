#pragma once
// What the operating system and the runtime say about themselves, read once per process.
#include <string>

namespace zuvo {

struct SystemInfo {
    std::string system;     // "Linux", "Darwin", "Windows"
    std::string release;
    std::string version;
    std::string machine;
    std::string processor;  // may be empty
    std::string qt_version;
};

SystemInfo read_system_info();

}  // namespace zuvo
