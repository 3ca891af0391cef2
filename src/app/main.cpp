/*
 * Passes the command line straight to run_nebcsv, whose result becomes the exit status.
 */
#include "app.h"

int main(int argc, char** argv) { return run_nebcsv(argc, argv); }
