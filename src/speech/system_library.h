#pragma once
// A system library opened when it is first needed instead of at program start.
//
// The audio and offline-speech libraries bring some thirty more with them (sound codecs, BLAS and
// LAPACK, PulseAudio, JACK); having the dynamic loader map and bind all of them before the window
// can show costs the desktop program a large part of its start-up. Code that needs one of them
// opens it here and calls it through a table of function pointers:
//
//     struct PortAudio {
//         SystemLibrary lib{"libportaudio.so.2", "PortAudio"};
//         ZUVO_LIBRARY_FUNCTION(lib, Pa_Initialize);
//     };
//
// Every failure is a SpeechError whose text names the library, fit for the user.
#include <string>

#include "speech/engine.h"

namespace zuvo {

class SystemLibrary {
public:
    // Opens `soname` (the versioned name the library is installed under); `what` names it in
    // messages. Throws SpeechError when it cannot be opened.
    SystemLibrary(const char* soname, std::string what);
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // The address of `name` in the library or in a library it depends on; throws SpeechError
    // when there is none.
    void* address(const char* name) const;

    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(address(name));
    }

private:
    // Never closed: PortAudio and espeak-ng keep threads and handlers that may outlive any one
    // user, and unloading their code under them would crash at exit.
    void* handle_ = nullptr;
    std::string what_;
};

}  // namespace zuvo

// A member of a function table named and typed after the library's own declaration, so a
// mismatch with the library's header is a compile error.
#define ZUVO_LIBRARY_FUNCTION(library, name) \
    decltype(&::name) name = (library).function<decltype(&::name)>(#name)
