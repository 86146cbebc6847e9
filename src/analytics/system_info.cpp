#include "analytics/system_info.h"

#include <QtGlobal>

#include <fstream>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "core/paths.h"

namespace zuvo::analytics_detail {

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The processor's model name as the kernel lists it; empty where there is no such list.
std::string processor_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon));
        if (key == "model name" || key == "Processor" || key == "cpu model") return trim(line.substr(colon + 1));
    }
    return "";
}

}  // namespace

SystemInfo read_system_info() {
    SystemInfo info;
    info.system = os_name();
#ifndef _WIN32
    struct utsname u {};
    if (uname(&u) == 0) {
        info.release = u.release;
        info.version = u.version;
        info.machine = u.machine;
    }
#endif
    info.processor = processor_name();
    info.qt_version = qVersion();
    return info;
}

}  // namespace zuvo::analytics_detail
