/*
 * Loads a shared library at run time, calls one of its functions, and checks that a missing
 * library or function is reported as a SpeechError naming the library in words a user knows.
 */
#include "speech/system_library.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

namespace zuvo {
namespace {

// Gives "" when nothing is thrown, which matches none of the expected messages; exceptions of
// other types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const SpeechError& e) {
        return e.what();
    }
    return "";
}

TEST(SystemLibrary, CallsTheLibrarysOwnFunctionThroughItsDeclaredType) {
    SystemLibrary lib("libsndfile.so.1", "The sound file library libsndfile");
    ZUVO_LIBRARY_FUNCTION(lib, sf_version_string);
    ASSERT_NE(sf_version_string, nullptr);
    EXPECT_EQ(std::strncmp(sf_version_string(), "libsndfile", 10), 0) << sf_version_string();
}

TEST(SystemLibrary, FailuresNameTheLibraryForTheUser) {
    // rfind with position 0 tests only the beginning, since the loader's own reason follows.
    EXPECT_EQ(error_of([] { SystemLibrary("libzuvo-absent.so.9", "The absent library"); }).rfind(
                  "The absent library could not be loaded (libzuvo-absent.so.9): ", 0),
              0u);
    SystemLibrary lib("libsndfile.so.1", "The sound file library libsndfile");
    EXPECT_EQ(error_of([&] { lib.address("sf_no_such_function"); }),
              "The sound file library libsndfile has no function sf_no_such_function; is the installed version too old?");
}

}  // namespace
}  // namespace zuvo
