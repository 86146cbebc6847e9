/*
 * Gathers the system's description from uname, the kernel's processor list and Qt; if uname fails
 * or no processor name is found, those fields stay empty and no error is reported.
 */
#include "analytics/system_info.h"

#include <QtGlobal>

#include <fstream>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "core/paths.h"
#include "base/text.h"

namespace zuvo {

namespace {


// The processor's model name as the kernel lists it; empty where there is no such list.
std::string processor_name() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(line.substr(0, colon));
        // The list repeats the name for each logical processor, so the first match is enough.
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
    // The Qt library loaded at run time, which can be newer than the headers compiled against.
    info.qt_version = qVersion();
    return info;
}

}  // namespace zuvo
