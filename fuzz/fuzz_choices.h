#pragma once
// The fuzzer's bytes read front to back as a row of choices. Past the last byte every choice
// is 0, so that any input, however short, makes all its choices and comes to an end: callers
// put the plainest outcome of a choice at 0.

#include <cstddef>
#include <cstdint>
#include <span>

class FuzzChoices {
 public:
  explicit FuzzChoices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool exhausted() const { return next_ >= bytes_.size(); }

  std::uint8_t byte() { return exhausted() ? 0 : bytes_[next_++]; }

  std::uint16_t word() {
    const unsigned low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }

  // A number from 0 to count - 1; count from 1 to 65536.
  int below(int count) { return (count <= 256 ? byte() : word()) % count; }

  int between(int lowest, int highest) { return lowest + below(highest - lowest + 1); }

  // True about once in `times` (2 to 256) choices; false past the end.
  bool oneIn(int times) { return byte() % times == times - 1; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t next_ = 0;
};
