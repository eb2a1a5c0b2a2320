#include "common/common.h"

#include <cstring>

namespace {

char errorBuffer[kErrorTextCapacity];

// Length of the longest prefix of `text` that fits in `limit` bytes without splitting a
// UTF-8 character.
std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace

void clearErrorText() noexcept { errorBuffer[0] = '\0'; }

void setErrorText(std::string_view message) noexcept {
  const std::size_t length = utf8PrefixLength(message, kErrorTextCapacity - 1);
  std::memcpy(errorBuffer, message.data(), length);
  errorBuffer[length] = '\0';
}

std::string_view errorText() { return errorBuffer; }

bool errorTextIsEmpty() { return errorBuffer[0] == '\0'; }
