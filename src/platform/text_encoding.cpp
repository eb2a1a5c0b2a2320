#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr const char* kShiftJisEncoding = "CP932";  // plain "SHIFT_JIS" rejects some of its codes
constexpr const char* kUtf8Encoding = "UTF-8";
constexpr std::size_t kMaxUtf8BytesPerByte = 3;  // a double-byte character takes at most 3 + 3

}  // namespace

// Each conversion allocates its strings before it opens its converter, so that memory running
// out cannot leave a converter open.

std::string shiftJisToUtf8(const std::string& shiftJis) {
  std::string utf8(shiftJis.size() * kMaxUtf8BytesPerByte, '\0');
  std::string input = shiftJis;
  const iconv_t converter = iconv_open(kUtf8Encoding, kShiftJisEncoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return shiftJis;
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = utf8.data();
  std::size_t outLeft = utf8.size();
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: the output has room for the worst case
    // A byte that starts no character (or a cut-off character at the end): skip it.
    ++in;
    --inLeft;
    *out++ = '?';
    --outLeft;
  }
  iconv_close(converter);
  utf8.resize(utf8.size() - outLeft);
  return utf8;
}

std::optional<std::string> utf8ToShiftJis(const std::string& utf8) {
  std::string shiftJis(utf8.size() * 2, '\0');  // no character takes more bytes than in UTF-8
  std::string input = utf8;
  const iconv_t converter = iconv_open(kShiftJisEncoding, kUtf8Encoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = shiftJis.data();
  std::size_t outLeft = shiftJis.size();
  const bool converted = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  if (!converted) return std::nullopt;
  shiftJis.resize(shiftJis.size() - outLeft);
  return shiftJis;
}

namespace {

constexpr unsigned char kFirstPrintableAscii = 0x20;
constexpr unsigned char kAsciiDelete = 0x7F;
constexpr char32_t kFirstC1Control = 0x80;
constexpr char32_t kLastC1Control = 0x9F;

std::string escapedByte(unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  return std::string("\\x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0x0F];
}

bool isPrintableAscii(unsigned char byte) { return byte >= kFirstPrintableAscii && byte < kAsciiDelete; }

// Shift_JIS lead bytes of double-byte characters.
bool isShiftJisLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// The length of the UTF-8 character at text[at] and its code point; 0 when the bytes there
// begin no valid character.
std::size_t utf8CharacterAt(const std::string& text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  else return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(at + index) & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return 0;
  return length;
}

bool isControl(char32_t codePoint) {
  return codePoint < kFirstPrintableAscii || codePoint == kAsciiDelete ||
         (codePoint >= kFirstC1Control && codePoint <= kLastC1Control);
}

}  // namespace

std::string printableShiftJis(const std::string& shiftJis, bool terminalUsesUtf8) {
  std::string printable;
  for (std::size_t at = 0; at < shiftJis.size();) {
    const unsigned char byte = static_cast<unsigned char>(shiftJis[at]);
    if (isPrintableAscii(byte)) {
      printable += static_cast<char>(byte);
      ++at;
      continue;
    }
    const std::size_t length = isShiftJisLeadByte(byte) && at + 1 < shiftJis.size() ? 2 : 1;
    const std::string character = shiftJis.substr(at, length);
    const std::string utf8 = shiftJisToUtf8(character);
    char32_t codePoint = 0;
    const bool converted = utf8.find('?') == std::string::npos && !utf8.empty() &&
                           utf8CharacterAt(utf8, 0, codePoint) == utf8.size() && !isControl(codePoint);
    if (converted && terminalUsesUtf8) {
      printable += utf8;
      at += length;
    } else if (converted) {
      for (const char escaped : character) printable += escapedByte(static_cast<unsigned char>(escaped));
      at += length;
    } else {
      printable += escapedByte(byte);  // what follows may begin a character of its own
      ++at;
    }
  }
  return printable;
}

std::string printableText(const std::string& text) {
  std::string printable;
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = utf8CharacterAt(text, at, codePoint);
    if (length == 0 || isControl(codePoint)) {
      printable += escapedByte(static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      printable += text.substr(at, length);
      at += length;
    }
  }
  return printable;
}
