#pragma once
// Ending the program on an interrupt (SIGINT) or a termination request (SIGTERM) without
// leaving a half-written file behind.

#include <string>

// From now on, SIGINT and SIGTERM remove the partial file being written, if any, and end the
// program with the shell's status for that signal: 130 and 143.
void removePartialFileOnInterrupt();

// The partial file being written, which an interrupt removes; forgotten again once it has
// been renamed into place or removed.
void notePartialFile(const std::string& path) noexcept;
void forgetPartialFile() noexcept;
