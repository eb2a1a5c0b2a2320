/*
 * Splits source text into numbered lines and then '|'-separated statements of tokens. Parsing also
 * reads numbers and turns text back into source-string form. A fault inside a line is thrown as a
 * SourceError through fail. tokenize catches it for that line alone, so one bad line drops only
 * its own statements and the following lines are still read.
 */
#include "source_syntax.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr char kCommentStart = ';';
constexpr char kQuote = '"';
constexpr char kEscape = '\\';
constexpr char kStatementBreak = '|';
// Numbers above 2^31 - 1 are rejected.
constexpr long kLargestNumber = 0x7FFFFFFF;

// A comma counts as a blank, and '\r' is one too, so lines ending in CRLF read like LF lines.
bool is_separator(char character) { return character == ' ' || character == '\t' || character == ',' || character == '\r'; }

int hex_digit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// Reads a quoted string starting after its opening quote; `at` ends after the closing one.
std::string read_quoted(std::string_view line, std::size_t& at, int number) {
  // "\x41" gives the byte 0x41. "\"" and "\\" give the character itself, and any other escape
  // fails.
  std::string text;
  while (at < line.size() && line[at] != kQuote) {
    char character = line[at++];
    if (character == kEscape) {
      // A backslash at the end of the line stops the loop, and the missing closing quote is then
      // reported below.
      if (at >= line.size()) break;
      character = line[at++];
      if (character == 'x') {
        const int high = at < line.size() ? hex_digit(line[at]) : -1;
        const int low = at + 1 < line.size() ? hex_digit(line[at + 1]) : -1;
        if (high < 0 || low < 0) fail(number, "\\x needs two hexadecimal digits");
        character = static_cast<char>(high * 16 + low);
        at += 2;
      } else if (character != kQuote && character != kEscape) {
        fail(number, std::string("unknown escape \\") + character);
      }
    }
    text += character;
  }
  if (at >= line.size()) fail(number, "a string has no closing quote");
  ++at;
  return text;
}

bool ends_word(char character) {
  // A word also ends at a quote, ';' or '|', so "a|b" makes two statements with no blanks between
  // them.
  return is_separator(character) || character == kCommentStart || character == kQuote || character == kStatementBreak;
}

// The statements of one line, each a list of tokens.
std::vector<std::vector<Token>> statements_of(std::string_view line, int number) {
  // Statements left empty, such as those from "a||b" or a comment-only line, are dropped by
  // tokenize.
  std::vector<std::vector<Token>> statements(1);
  std::size_t at = 0;
  while (at < line.size()) {
    if (is_separator(line[at])) {
      ++at;
    } else if (line[at] == kCommentStart) {
      break;
    } else if (line[at] == kStatementBreak) {
      statements.emplace_back();
      ++at;
    } else if (line[at] == kQuote) {
      ++at;
      statements.back().push_back({read_quoted(line, at, number), true});
    } else {
      const std::size_t start = at;
      while (at < line.size() && !ends_word(line[at])) ++at;
      // Marked unquoted so that callers can tell the word 10 (a number) from the string "10".
      statements.back().push_back({std::string(line.substr(start, at - start)), false});
    }
  }
  return statements;
}

bool is_plain_word(std::string_view text) {
  if (text.empty()) return false;
  for (char character : text) {
    if (!std::isalnum(static_cast<unsigned char>(character)) && character != '_' && character != '.' && character != '-') return false;
  }
  return true;
}

}  // namespace

void fail(int line, std::string message) { throw SourceError{line, std::move(message)}; }

std::vector<SourceLine> tokenize(std::string_view text, std::vector<SourceError>& errors) {
  std::vector<SourceLine> lines;
  int number = 0;
  std::size_t start = 0;
  // The '<=' reads the text after the last newline as a line too. When the text ends in a newline,
  // that last line is empty and yields nothing, but it is still counted.
  while (start <= text.size()) {
    // find returns npos on the last line, and the min turns that into the text's end.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    ++number;
    try {
      for (std::vector<Token>& tokens : statements_of(text.substr(start, end - start), number)) {
        if (!tokens.empty()) lines.push_back({number, std::move(tokens)});
      }
    } catch (const SourceError& error) {
      errors.push_back(error);
    }
    start = end + 1;
  }
  return lines;
}

std::optional<long> parse_number(std::string_view text) {
  int base = 10;
  // The prefix needs at least one digit after it. A bare "0x" stays decimal and then fails on the
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2;
  if (base != 10) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char character : text) {
    const int digit = hex_digit(character);
    // hex_digit accepts letters in any base, so the base check is what rejects "1f" in decimal or
    // "2" in binary.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > kLargestNumber) return std::nullopt;
  }
  return value;
}

std::string source_string(std::string_view text) {
  // A plain word that would read as a number is quoted so it reads back as a string. For example,
  // lead stays bare, while 10 and "my song" are written quoted.
  if (is_plain_word(text) && !parse_number(text)) return std::string(text);
  std::string out(1, kQuote);
  for (char character : text) {
    const unsigned char byte = static_cast<unsigned char>(character);
    if (character == kQuote || character == kEscape) {
      out += kEscape;
      out += character;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += character;
    }
  }
  return out + kQuote;
}
