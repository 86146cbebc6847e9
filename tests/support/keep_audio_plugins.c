/* ALSA unloads its plugins (and what they pull in: libavcodec for a52, libpulse, libjack, libgomp,
 * pixman...) when PortAudio ends. What those libraries' globals pointed at then looks leaked to
 * LeakSanitizer, allocated in an unknown module that no suppression can name, and the test fails
 * for memory that is not ours. Programs under test keep ALSA's plugins loaded instead: compiled
 * into every test program, and preloaded into the programs the tests start. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void* handle) {
    static int (*real_dlclose)(void*);
    if (!real_dlclose) real_dlclose = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && strstr(map->l_name, "/alsa-lib/"))
        return 0;
    return real_dlclose(handle);
}

/* Referenced by the test main, so that the linker takes this file out of its static library. */
void zuvo_keep_audio_plugins(void) {}
