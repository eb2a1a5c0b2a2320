#pragma once
// The lexical side of the song source: lines of tokens separated by blanks or commas, '|'
// between statements that share a line, ';' comments, double-quoted strings (with \" \\ and \xNN escapes), and numbers in decimal,
// hexadecimal (0x) or binary (0b).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Token {
  std::string text;
  bool quoted = false;
};

struct SourceLine {
  int number = 0;  // 1 for the first line
  std::vector<Token> tokens;  // never empty
};

// A fault in the source, at a line (0: the song as a whole).
struct SourceError {
  int line;
  std::string message;
};

[[noreturn]] void fail(int line, std::string message);

// The statements that hold tokens, one per line or per '|'-separated part of a line. A line
// that cannot be read is left out, with its fault added to `errors`.
std::vector<SourceLine> tokenize(std::string_view text, std::vector<SourceError>& errors);

std::optional<long> parse_number(std::string_view text);

// Text as a source string: plain when it is a simple word, else quoted with escapes.
std::string source_string(std::string_view text);
