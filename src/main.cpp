/*
 * Hands the command line to tavrin::run and returns its result as the exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return tavrin::run(argc, argv); }
