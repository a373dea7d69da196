/*
 * Starts the program and exits with the code that run returns.
 */
#include "run.hpp"

int main(int argc, char** argv) { return corvane::desktop::run(argc, argv); }
