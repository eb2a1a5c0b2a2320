#pragma once
// The player's window is a program of its own, beside each player or where the installation
// puts it: the command line's work (export, pictures, song information) then starts without
// loading the window's libraries (SDL, OpenGL, FreeType and the many they bring).

#include <string>

// Replaces this process with `programName`'s window program, which takes the same arguments
// (`arguments`: this program's argv, null-terminated) and opens the window for them. Returns
// only when that program cannot be started: the reason is printed and the failure status
// returned.
int runWindowProgram(const std::string& programName, char* const* arguments);
