#pragma once
// Text in the encodings that songs are written in.

#include <optional>
#include <string>

// The UTF-8 form of Shift_JIS text as Windows writes it (code page 932). A byte that does not
// begin a character of that code page becomes '?'.
std::string shiftJisToUtf8(const std::string& shiftJis);

// A song's Shift_JIS text made safe to print: characters the terminal can show (its locale's
// character set is UTF-8, or the character is plain ASCII) come out as UTF-8; control
// characters and bytes that begin no character come out escaped ("\x8f").
std::string printableShiftJis(const std::string& shiftJis, bool terminalUsesUtf8);

// Text that may hold bytes from a file (a name taken from a song) made safe to print: valid
// UTF-8 stays as it is, control characters and bytes of no UTF-8 character come out escaped.
std::string printableText(const std::string& text);

// The Shift_JIS form (code page 932) of UTF-8 text; nothing when some character has none.
std::optional<std::string> utf8ToShiftJis(const std::string& utf8);
