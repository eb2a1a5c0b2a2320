#pragma once
// Text in the encodings that songs are written in.

#include <optional>
#include <string>

// The UTF-8 form of Shift_JIS text as Windows writes it (code page 932). A byte that does not
// begin a character of that code page becomes '?'.
std::string shiftJisToUtf8(const std::string& shiftJis);

// The Shift_JIS form (code page 932) of UTF-8 text; nothing when some character has none.
std::optional<std::string> utf8ToShiftJis(const std::string& utf8);
