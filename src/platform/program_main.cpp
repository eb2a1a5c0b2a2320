// zuwin-stereo and zuwin-mono: the command line's export, pictures and song information; the
// player's window runs as a program of its own (see window_program.h).
#include <string>
#include <vector>

#include "app/export_command.h"
#include "platform/window_program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto windowProgram = [argv](const std::string& programName, const CommandLine&) {
    return runWindowProgram(programName, argv);
  };
  return runCommandLine(ZUWIN_STEREO ? "zuwin-stereo" : "zuwin-mono", arguments, windowProgram);
}
