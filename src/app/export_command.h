#pragma once
// The command-line export: renders songs whole and writes them as WAV files.

#include <string>
#include <vector>

// Runs the program with its arguments (without the program name); returns the exit status.
int runCommandLine(const std::string& programName, const std::vector<std::string>& arguments);
