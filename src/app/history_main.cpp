#include <iostream>

#include "app/history_cli.h"

int main(int argc, char** argv) {
    // Output through the stream's own buffer: one write per 64 KiB, and a failed write is seen.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return zuvo::run_history(args, std::cout, std::cerr, zuvo::default_history_store);
}
