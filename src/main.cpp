/*
 * Runs the command line and exits with the status Execute returns.
 */
#include "cmd/root.h"

int main(int argc, char** argv) {
  return korvel::cmd::Execute(argc, argv);
}
