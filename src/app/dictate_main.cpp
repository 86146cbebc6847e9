/*
 * Passes the command line on; run_dictate's result becomes the exit status.
 */
#include "app/dictate.h"

int main(int argc, char** argv) { return zuvo::run_dictate(argc, argv); }
