#pragma once
// What the command line tells about a song it has rendered, and how it reports failures.

#include <cstdio>
#include <string>

#include "app/command_line.h"

// Prints `file`'s title, the loop count and fade-out used (and where each came from when it
// was not the default), and notices about its samples and its end, from lastSongReport().
// Text taken from the song is escaped where the terminal could not show it.
void printSongReport(std::FILE* info, const std::string& file, const CommandLine& line);

// "PROGRAM: MESSAGE" on standard error, the message made safe to print.
void printFailure(const std::string& programName, const std::string& message);
