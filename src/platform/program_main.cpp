// zuwin-stereo and zuwin-mono: the player's window, or the command line's export and picture.
#include <string>
#include <vector>

#include "app/export_command.h"
#include "platform/desktop_player.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return runCommandLine(ZUWIN_STEREO ? "zuwin-stereo" : "zuwin-mono", arguments, runDesktopPlayer);
}
