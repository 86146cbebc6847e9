// The main of every unit-test program: the environment every test expects, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// GCC 12's leak checker keeps a table of dynamic TLS blocks from __tls_get_addr; with glibc 2.36 and
// libraries that reach their TLS that way (libgomp and libgfortran, which OpenBLAS brings in) the
// table gets entries that are not blocks, and reading them at exit crashes the checker
// ("Tracer caught signal 11") after a passing test. Leaks are still found without the table.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
extern "C" void zuvo_keep_audio_plugins(void);

int main(int argc, char** argv) {
    zuvo_keep_audio_plugins();
    // A home and a runtime folder of this test's own, private as a session's are: nothing is read
    // from or left in the user's, and a Zuvo the user runs (its single-instance guard lives in both)
    // neither meets the test's nor sees its commands. Programs the test starts inherit them.
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "zuvo-test-env-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::cerr << "cannot make a folder for the test's home under " << fs::temp_directory_path() << "\n";
        return 1;
    }
    const fs::path home = fs::path(folder) / "home", runtime = fs::path(folder) / "runtime";
    fs::create_directory(home);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Values the test's CTest entry did not set.
    setenv("LOCALAPPDATA", ZUVO_TEST_HOME "/AppData/Local", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZUVO_TEST_SOURCE_DIR", ZUVO_TEST_SOURCE_DIR_VALUE, 0);
    setenv("ZUVO_TEST_BINARY_DIR", ZUVO_TEST_BINARY_DIR_VALUE, 0);
    setenv("ZUVO_TEST_PRELOAD", ZUVO_TEST_PRELOAD_VALUE, 0);
    testing::InitGoogleMock(&argc, argv);
    const pid_t owner = getpid();
    const int result = RUN_ALL_TESTS();
    if (getpid() == owner) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return result;
}
