/*
 * Hands the program's arguments to the start-up routine.
 */
#include "src/startup/run.hpp"

int main(int argc, char** argv) {
  quorvel::startup::app_main(argc, argv);
}
