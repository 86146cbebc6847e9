#pragma once
// The OS layer: one small interface per service the dictation engine needs from the operating
// system, and the set of them for this system (built by make_platform() in factories.h).
// Nothing here depends on Qt or on any other folder of ours.
#include <memory>
#include <stdexcept>
#include <string>

namespace zuvo {

// A failure of an OS service; what() is a sentence fit for the user.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Keyboard;
class Clipboard;
class ProgramRunner;
class ProcessList;
class WindowEnumerator;
class ApplicationList;

struct Platform {
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ProgramRunner> runner;
    std::shared_ptr<ProcessList> processes;
    std::shared_ptr<WindowEnumerator> windows;  // only where top-level windows can be listed
    std::shared_ptr<ApplicationList> applications;  // the open programs; none on a system without a list
};

}  // namespace zuvo
