#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr const char* kShiftJisEncoding = "CP932";  // plain "SHIFT_JIS" rejects some of its codes
constexpr const char* kUtf8Encoding = "UTF-8";
constexpr std::size_t kMaxUtf8BytesPerByte = 3;  // a double-byte character takes at most 3 + 3

}  // namespace

std::string shiftJisToUtf8(const std::string& shiftJis) {
  const iconv_t converter = iconv_open(kUtf8Encoding, kShiftJisEncoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return shiftJis;
  std::string utf8(shiftJis.size() * kMaxUtf8BytesPerByte, '\0');
  std::string input = shiftJis;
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
  const iconv_t converter = iconv_open(kShiftJisEncoding, kUtf8Encoding);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string shiftJis(utf8.size() * 2, '\0');  // no character takes more bytes than in UTF-8
  std::string input = utf8;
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
