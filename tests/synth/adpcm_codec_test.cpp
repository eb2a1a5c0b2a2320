// The ADPCM encoder, checked through the player's own decoder: a round trip reproduces the
// input closely, each code is the closest one, and the codes sit where the decoder reads them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "synth/adpcm_codec.h"

namespace {

using adpcm::kFourBit;
using adpcm::kTwoBit;

constexpr std::uint8_t kFourBitFlags = 0x00;
constexpr std::uint8_t kTwoBitFlags = 0x80;  // bit 7 picks the 2-bit decoder
constexpr double kAdpcmRate = 15700.0;

// A chord of three partials over 3000 samples: longer than a block of either decoder.
std::vector<std::uint8_t> test_signal(double amplitude) {
  std::vector<std::uint8_t> levels(3000);
  for (std::size_t index = 0; index < levels.size(); ++index) {
    const double t = static_cast<double>(index) / kAdpcmRate;
    const double wave = 0.5 * std::sin(2 * std::numbers::pi * 220 * t) +
                        0.3 * std::sin(2 * std::numbers::pi * 330 * t) +
                        0.2 * std::sin(2 * std::numbers::pi * 1100 * t);
    levels[index] = static_cast<std::uint8_t>(std::lround(128 + amplitude * wave));
  }
  return levels;
}

double rms_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t index = 0; index < a.size(); ++index) {
    const double difference = static_cast<double>(a[index]) - b[index];
    sum += difference * difference;
  }
  return std::sqrt(sum / static_cast<double>(a.size()));
}

struct RoundTripCase {
  int code_bits;
  std::uint8_t flags;
  double amplitude;
  double max_rms_error;  // in 8-bit levels
};

class AdpcmRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(AdpcmRoundTrip, DecodingTheEncodedSignalReproducesIt) {
  const RoundTripCase& c = GetParam();
  const std::vector<std::uint8_t> input = test_signal(c.amplitude);
  const std::vector<std::uint8_t> data = adpcm::encode(c.code_bits, c.flags, input);
  const std::vector<std::uint8_t> output = adpcm::decode_levels(c.code_bits, c.flags, data, input.size());
  const double error = rms_error(input, output);
  RecordProperty("rms_error", std::to_string(error));
  EXPECT_LT(error, c.max_rms_error);
}

// Errors measured when this was written: 4-bit 3.19 and 0.74, 2-bit 9.97 levels (RMS), against
// signal levels of 44 and 13 RMS. The 2-bit codes follow only loud signals well.
INSTANTIATE_TEST_SUITE_P(Signals, AdpcmRoundTrip,
                         testing::Values(RoundTripCase{kFourBit, kFourBitFlags, 100, 3.5},
                                         RoundTripCase{kFourBit, kFourBitFlags, 30, 1.0},
                                         RoundTripCase{kTwoBit, kTwoBitFlags, 100, 11.0}));

// Whole blocks: 512 samples of 4-bit codes or 1024 of 2-bit codes to a 256-byte block.
TEST(AdpcmEncoder, FillsWholeBlocks) {
  const std::vector<std::uint8_t> levels(1025, 128);
  EXPECT_EQ(adpcm::encode(kFourBit, kFourBitFlags, levels).size(), 3u * 256);
  EXPECT_EQ(adpcm::encode(kTwoBit, kTwoBitFlags, levels).size(), 2u * 256);
}

// From the start state a 4-bit code decodes to exactly 131 (v = (128 + 128 + 7) / 2): the
// encoder must reach it.
TEST(AdpcmEncoder, ReachesALevelThatOneCodeDecodesTo) {
  const std::vector<std::uint8_t> data = adpcm::encode(kFourBit, kFourBitFlags, std::vector<std::uint8_t>{131});
  EXPECT_EQ(adpcm::decode_levels(kFourBit, kFourBitFlags, data, 1)[0], 131);
}

}  // namespace
