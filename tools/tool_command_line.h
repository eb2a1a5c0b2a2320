#pragma once
// The command-line conventions of the song tools: --help and --version answer on standard
// output and exit 0; a wrong command line is reported on standard error with a hint to try
// --help, and exits 2; other faults exit 1.

#include <CLI/CLI.hpp>

#include <optional>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Parses the command line into the options of `app`. Returns the exit status when the program
// is to stop at once (after --help, --version or a wrong command line).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);
