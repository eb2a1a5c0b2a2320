#pragma once
// The terminal the program runs in.

// True when standard error goes to a terminal (progress bars are drawn only there).
bool standardErrorIsTerminal();

// True when the user's locale (LC_ALL, LC_CTYPE or LANG) writes text in UTF-8, so that
// Japanese text can be printed as it is.
bool terminalUsesUtf8();
