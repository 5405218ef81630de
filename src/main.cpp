/*
 * Hands the command line to zent::run and returns its result.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return zent::run(argc, argv); }
