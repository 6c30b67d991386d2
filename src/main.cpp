/*
 * Hands the arguments to `run`, whose result becomes the exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return vantro::lib::run(argc, argv); }
