/*
 * Passes the process arguments, without the program name, to run_history and exits with its
 * status.
 */
#include <iostream>

#include "app/history_cli.h"
#include "store/database.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zuvo::run_history(args, std::cout, std::cerr, zuvo::default_db_path());
}
