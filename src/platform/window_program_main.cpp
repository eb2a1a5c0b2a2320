// zuwin-stereo-window and zuwin-mono-window: the player's window, which the player runs in its
// place with the same arguments; given others, it does the command line's work as the player does.
#include <string>
#include <vector>

#include "app/export_command.h"
#include "platform/desktop_player.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return runCommandLine(ZUWIN_STEREO ? "zuwin-stereo" : "zuwin-mono", arguments, runDesktopPlayer);
}
