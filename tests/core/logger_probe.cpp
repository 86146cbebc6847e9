// A small program the logger tests run in a child process: what it prints, throws or raises
// exercises the console copy and the unhandled-failure hook for real.
#include <csignal>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/logger.h"
#include "test_util.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    zuvo::initialize_logging_at("app_log.txt", zuvo::test::dev_location(argv[2]));
    if (mode == "print") {
        std::cout << "hello" << std::endl;
        std::cout << "   spaced out  ";
        std::cout << "\n";
        std::cout << "    ";
        std::cerr << "to the error stream" << std::endl;
        std::cout << 42 << std::endl;
        return 0;
    }
    if (mode == "throw") throw std::runtime_error("nobody caught this");
    if (mode == "segv") std::raise(SIGSEGV);
    if (mode == "sigint") std::raise(SIGINT);
    if (mode == "twice" && argc >= 4) {
        zuvo::initialize_logging_at("app_log.txt", zuvo::test::dev_location(argv[3]));
        zuvo::log("after the second start");
        std::cout << "printed after the second start" << std::endl;
        return 0;
    }
    return 3;
}
