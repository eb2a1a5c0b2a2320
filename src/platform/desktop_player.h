#pragma once
// The desktop player: the window, its controls, the sound device and the main loop that hands
// their events to the dialog's handlers and to playback.

#include <string>

#include "app/command_line.h"

// Opens the player's window for the command line (its files as one drop; --play, --quit-at-end,
// the boxes' values) and runs it until it closes. Returns the exit status: 1 when no window
// could be opened (the reason is printed), when a configuration error ended the player, or
// when --quit-at-end ended a run that failed.
int runDesktopPlayer(const std::string& programName, const CommandLine& line);
