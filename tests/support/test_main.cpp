// The main of every unit-test program: the environment every test expects, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    // Values the test's CTest entry did not set. HOME comes from CTest, so no test touches the real one.
    setenv("LOCALAPPDATA", ZUVO_TEST_HOME "/AppData/Local", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZUVO_TEST_SOURCE_DIR", ZUVO_TEST_SOURCE_DIR_VALUE, 0);
    setenv("ZUVO_TEST_BINARY_DIR", ZUVO_TEST_BINARY_DIR_VALUE, 0);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
