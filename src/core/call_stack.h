#pragma once
// Call stacks and readable type names for failure reports (see failure_report in core/logger.h).
#include <string>

namespace zuvo {

// "Call stack (most recent call first):" and one indented line a frame, leaving out the first
// `skip` frames (call_stack itself is frame 0).
std::string call_stack(int skip);

// The readable form of a compiler type or function name; the name itself when it has none.
std::string demangle(const char* name);

}  // namespace zuvo
