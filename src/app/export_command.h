#pragma once
// The programs' command line: the export of songs as WAV files and the picture of the screen
// run here; the player's window is the front end's, handed in by the caller.

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"

// Opens the player's window for a command line that asks for it; returns the exit status.
using DesktopPlayer = std::function<int(const std::string& programName, const CommandLine& line)>;

// Runs the program with its arguments (without the program name); returns the exit status.
int runCommandLine(const std::string& programName, const std::vector<std::string>& arguments,
                   const DesktopPlayer& desktopPlayer);
