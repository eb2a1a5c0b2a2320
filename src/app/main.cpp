/*
 * Passes every argument after the program name to the command-line runner and returns its exit
 * status.
 */
#include <string>
#include <vector>

#include "app/export_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return runCommandLine(ZUWIN_STEREO ? "zuwin-stereo" : "zuwin-mono", arguments);
}
