/*
 * Builds the text of failure reports: a call stack, then the readable exception type and its
 * message. The exception_ptr overload rethrows to reach the object and passes anything derived
 * from std::exception to the other overload. The stack is taken where the report is made, not
 * where the exception was thrown.
 */
#include "core/call_stack.h"

#include <cstdlib>
#include <sstream>
#include <typeinfo>

#include "core/logger.h"

#if defined(__GLIBC__) || defined(__APPLE__)
#include <cxxabi.h>
#include <execinfo.h>
#define ZUVO_HAVE_BACKTRACE 1
#endif

namespace zuvo {

std::string demangle(const char* name) {
#ifdef ZUVO_HAVE_BACKTRACE
    int status = 0;
    // The returned buffer comes from malloc, so it is copied and then freed here.
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && d) {
        std::string r(d);
        std::free(d);
        return r;
    }
#endif
    return name;
}

std::string call_stack(int skip) {
    std::ostringstream out;
    out << "Call stack (most recent call first):\n";
#ifdef ZUVO_HAVE_BACKTRACE
    void* frames[64];
    int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    // Numbering restarts after the skipped frames: with skip 3, frame 3 is printed as #0.
    for (int i = skip; i < n; ++i) {
        std::string line = symbols ? symbols[i] : "?";
        // "binary(mangled+0x1f) [0x...]": show the demangled function where there is one.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        // For "zuvo(_Z3foov+0x1f)", open is 4 and plus is 12, so "_Z3foov" is cut out and the line
        // becomes "zuvo(foo()+0x1f)". A frame without a name, "zuvo(+0x1f)", stays as it is.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            line = line.substr(0, open + 1) + demangle(mangled.c_str()) + line.substr(plus);
        }
        out << "  #" << (i - skip) << " " << line << "\n";
    }
    // backtrace_symbols allocates one block for the array and its strings, so one free is enough;
    // null is fine.
    std::free(symbols);
#else
    out << "  (not available on this system)\n";
#endif
    return out.str();
}

std::string failure_report(const std::exception& failure) {
    return call_stack(3) + demangle(typeid(failure).name()) + ": " + failure.what() + "\n";
}

std::string failure_report(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failure_report(e);
    } catch (...) {
#ifdef ZUVO_HAVE_BACKTRACE
        const std::type_info* t = abi::__cxa_current_exception_type();
        return call_stack(2) + (t ? demangle(t->name()) : std::string("unknown")) + ": (no message)\n";
#else
        return call_stack(2) + "unknown: (no message)\n";
#endif
    }
    return "unknown: (no failure)\n";
}

}  // namespace zuvo
