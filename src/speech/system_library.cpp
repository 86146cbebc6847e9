#include "speech/system_library.h"

#include <dlfcn.h>

namespace zuvo {

SystemLibrary::SystemLibrary(const char* soname, std::string what) : what_(std::move(what)) {
    // Local binding: the library's symbols stay out of the program's own lookup scope.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw SpeechError(what_ + " could not be loaded (" + soname + "): " + (why ? why : "unknown error"));
    }
}

void* SystemLibrary::address(const char* name) const {
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p) throw SpeechError(what_ + " has no function " + name + "; is the installed version too old?");
    return p;
}

}  // namespace zuvo
