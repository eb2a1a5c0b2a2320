#pragma once
// The terminal the program runs in.

// True when standard error goes to a terminal (progress bars are drawn only there).
bool standardErrorIsTerminal();
