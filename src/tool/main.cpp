/*
 * Passes the command line to run_nebtool and returns its exit status.
 */
#include "tool.h"

int main(int argc, char** argv) { return run_nebtool(argc, argv); }
