#pragma once
// The command-line picture of the text screen: one song, rendered up to one moment, drawn as
// the player's screen shows that moment and written as a PNG file.

#include <string>

#include "app/command_line.h"

// Draws the screen of the command line's one song at line.atSeconds and writes it; returns
// false when that failed (the message is printed on standard error).
bool writeScreenPicture(const std::string& programName, const CommandLine& line);
