#pragma once
// The OS layer: one small interface per service the dictation engine needs from the operating
// system, and make_platform(), the one place that picks their implementations for this system.
// Nothing here depends on Qt or on any other folder of ours.
#include <memory>
#include <stdexcept>
#include <string>

namespace zuvo::platform {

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

struct Platform {
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ProgramRunner> runner;
    std::shared_ptr<ProcessList> processes;
    std::shared_ptr<WindowEnumerator> windows;  // only where top-level windows can be listed
};

// The implementations for the system this program runs on. Services a system does not offer yet
// are present but fail with an error that names the system.
Platform make_platform();

}  // namespace zuvo::platform
