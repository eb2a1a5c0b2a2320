#pragma once
// A chip created with the player's clock and rate, and shorthands for driving it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "synth/opll_chip.h"

namespace opll_test {

// User instrument giving a clean sustained sine on the carrier: multiple 1, sustained
// envelopes, carrier attack 15 (full level at once), modulator attack 0 (never leaves silence),
// no feedback.
inline constexpr std::array<std::uint8_t, 8> kPureSineInstrument = {0x21, 0x21, 0x3F, 0x00,
                                                                    0x00, 0xF0, 0x00, 0x00};

class OpllChipTest : public testing::Test {
 protected:
  void SetUp() override {
    chip_ = opll::create(opll::kPlayerClock, opll::kPlayerRate);
    ASSERT_NE(chip_, nullptr);
  }
  void TearDown() override { opll::destroy(chip_); }

  void write(std::uint32_t reg, std::uint8_t data) { opll::write_register(chip_, reg, data); }

  void load_user_instrument(const std::array<std::uint8_t, 8>& bytes) {
    for (std::uint32_t index = 0; index < bytes.size(); ++index) write(index, bytes[index]);
  }

  // Channel volume 0 (loudest) with the given instrument, then F-number, block and key-on.
  void play(int channel, int instrument, std::uint16_t fnum, int block, bool sustain = false) {
    write(0x30 + channel, static_cast<std::uint8_t>(instrument << 4));
    write(0x10 + channel, static_cast<std::uint8_t>(fnum & 0xFF));
    write(0x20 + channel, static_cast<std::uint8_t>(0x10 | (sustain ? 0x20 : 0) | (block << 1) |
                                                    (fnum >> 8)));
  }

  void key_off(int channel) {
    write(0x20 + channel, static_cast<std::uint8_t>(chip_->regs[0x20 + channel] & ~0x10));
  }

  std::vector<std::int16_t> render(int samples) {
    std::vector<std::int16_t> output(samples);
    for (std::int16_t& sample : output) sample = opll::calc(chip_);
    return output;
  }

  const OpllSlot& slot(int number) const { return chip_->slots[number]; }

  OpllChip* chip_ = nullptr;
};

// Reproducible pseudo-random numbers (xorshift32) for random scores.
class ScoreRandom {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }
  bool one_in(std::uint32_t chances) { return below(chances) == 0; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

 private:
  std::uint32_t state_ = 2463534242u;
};

}  // namespace opll_test
