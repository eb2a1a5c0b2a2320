// The ADPCM tables (reference levels, next states, negative rows, number of states) and the
// two decoders (codes within a byte, the walk through the blocks, reads past the image).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "adpcm.h"
#include "synth/sound_generation.h"

namespace {

using adpcm::kFourBit;
using adpcm::kTwoBit;
using adpcm::Row;

constexpr int kLevelUnit = 256;
constexpr int kStates = 16;

const adpcm::Tables& built_tables() {
  adpcm_build_tables();
  return adpcm::tables();
}

const Row& row_of(int code_bits, int row) {
  return code_bits == kTwoBit ? built_tables().two_bit[row] : built_tables().four_bit[row];
}

int magnitudes_of(int code_bits) { return 1 << (code_bits - 1); }

// The signed level a row adds in a state (state p = entry 2p).
int level_of(int code_bits, int row, int state) {
  return (row_of(code_bits, row)[2 * state] - kAdpcmCentre) / kLevelUnit;
}

// ---- Tables ----

TEST(AdpcmTables, TwoBitPositiveLevelsPerState) {
  const std::array<std::array<int, 2>, kStates> expected = {{{1, 1},
                                                             {1, 2},
                                                             {1, 4},
                                                             {2, 5},
                                                             {2, 6},
                                                             {3, 8},
                                                             {3, 10},
                                                             {4, 13},
                                                             {5, 16},
                                                             {7, 21},
                                                             {9, 27},
                                                             {12, 35},
                                                             {15, 46},
                                                             {20, 59},
                                                             {25, 76},
                                                             {33, 98}}};
  for (int state = 0; state < kStates; ++state) {
    EXPECT_EQ(level_of(kTwoBit, 0, state), expected[state][0]) << "small, state " << state;
    EXPECT_EQ(level_of(kTwoBit, 1, state), expected[state][1]) << "large, state " << state;
  }
}

TEST(AdpcmTables, FourBitPositiveLevelsOfFirstAndLastState) {
  struct Case {
    int state;
    std::array<int, 8> levels;
  };
  for (const Case& c : {Case{15, {5, 14, 24, 33, 43, 57, 71, 95}},
                        Case{0, {6, 1, 2, 2, 3, 4, 5, 7}}}) {
    for (int magnitude = 0; magnitude < 8; ++magnitude) {
      EXPECT_EQ(level_of(kFourBit, magnitude, c.state), c.levels[magnitude])
          << "state " << c.state << " magnitude " << magnitude;
    }
  }
}

// A magnitude whose level is 0 takes, for its positive code only, the level above the last of
// the magnitudes sharing its next state; every other negative delta mirrors its positive one.
TEST(AdpcmTables, NegativeRowsMirrorPositiveOnesExceptRaisedZeroLevels) {
  struct Raised {
    int code_bits;
    int state;
  };
  const Raised raised[] = {{kTwoBit, 0}, {kFourBit, 0}, {kFourBit, 1}, {kFourBit, 2}};
  for (int code_bits : {kTwoBit, kFourBit}) {
    const int magnitudes = magnitudes_of(code_bits);
    for (int state = 0; state < kStates; ++state) {
      for (int magnitude = 0; magnitude < magnitudes; ++magnitude) {
        bool is_raised = false;
        for (const Raised& r : raised) {
          is_raised |= r.code_bits == code_bits && r.state == state && magnitude == 0;
        }
        const int positive = level_of(code_bits, magnitude, state);
        const int negative = level_of(code_bits, magnitude + magnitudes, state);
        EXPECT_EQ(negative, is_raised ? 0 : -positive)
            << code_bits << "-bit, state " << state << " magnitude " << magnitude;
      }
    }
  }
}

TEST(AdpcmTables, NextStatesFollowTheStepsAndStayInRange) {
  struct Case {
    int code_bits;
    int state;
    int magnitude;
    int next;
  };
  const Case cases[] = {
      {kTwoBit, 0, 0, 0},   {kTwoBit, 0, 1, 1},   {kTwoBit, 7, 0, 6},
      {kTwoBit, 15, 1, 15}, {kTwoBit, 15, 0, 14}, {kFourBit, 0, 0, 0},
      {kFourBit, 0, 7, 1},  {kFourBit, 8, 1, 8},  {kFourBit, 8, 2, 9},
      {kFourBit, 8, 4, 7},  {kFourBit, 15, 7, 15}, {kFourBit, 15, 4, 14},
  };
  for (const Case& c : cases) {
    const int magnitudes = magnitudes_of(c.code_bits);
    for (int row : {c.magnitude, c.magnitude + magnitudes}) {
      EXPECT_EQ(row_of(c.code_bits, row)[2 * c.state + 1], 2 * c.next)
          << c.code_bits << "-bit, state " << c.state << " row " << row;
    }
  }
}

TEST(AdpcmTables, BothTablesHaveSixteenStates) {
  for (int code_bits : {kTwoBit, kFourBit}) {
    for (int row = 0; row < 2 * magnitudes_of(code_bits); ++row) {
      const Row& entries = row_of(code_bits, row);
      EXPECT_NE(entries[2 * kStates - 1], -1) << code_bits << "-bit row " << row;
      for (int entry = 2 * kStates; entry < adpcm::kRowEntries; ++entry) {
        ASSERT_EQ(entries[entry], -1) << code_bits << "-bit row " << row << " entry " << entry;
      }
    }
  }
}

// ---- Decoders ----

class AdpcmDecoder : public testing::Test {
 protected:
  static constexpr std::size_t kImageBlocks = 4;

  AdpcmDecoder() { adpcm_build_tables(); }

  PcmSources sources() const { return {image.data(), image.size(), nullptr, nullptr, 2048}; }

  std::vector<std::int32_t> decode(int code_bits, int count, adpcm::DecoderState& decoder) const {
    std::vector<std::int32_t> out(count);
    adpcm::decode(code_bits, sources(), count, out.data(), decoder);
    return out;
  }

  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kImageBlocks * kSampleBlockBytes);
};

TEST_F(AdpcmDecoder, FourBitCode15FromCentreAndStateZero) {
  image[0] = 0xF0;
  adpcm::DecoderState decoder{0, 0, kAdpcmCentre, 0};
  EXPECT_EQ(decode(kFourBit, 1, decoder)[0], 0x8300);
  EXPECT_EQ(decoder.state, 2);
}

// Each pass over a block takes the next code of every byte, highest bits first. From the
// centre in state 15 a code moves v half way to 128 + its level.
TEST_F(AdpcmDecoder, PassesTakeTheCodesOfAByteHighestFirst) {
  struct Case {
    int code_bits;
    std::uint8_t byte;
    int pass;
    int v;
  };
  const Case cases[] = {
      {kTwoBit, 0xE4, 0, 177},   // code 3: +98
      {kTwoBit, 0xE4, 1, 144},   // code 2: +33
      {kTwoBit, 0xE4, 2, 79},    // code 1: -98
      {kTwoBit, 0xE4, 3, 111},   // code 0: -33
      {kFourBit, 0xF0, 0, 175},  // code 15: +95
      {kFourBit, 0xF0, 1, 125},  // code 0: -5
      {kFourBit, 0x7A, 0, 80},   // code 7: -95
      {kFourBit, 0x7A, 1, 140},  // code 10: +24
  };
  for (const Case& c : cases) {
    image[0] = c.byte;
    adpcm::DecoderState decoder{0, c.pass * kSampleBlockBytes, kAdpcmCentre, 2 * 15};
    EXPECT_EQ(decode(c.code_bits, 1, decoder)[0], c.v * kLevelUnit)
        << c.code_bits << "-bit byte " << int{c.byte} << " pass " << c.pass;
  }
}

// A block is read once per pass, then the decoder moves on to the next block.
TEST_F(AdpcmDecoder, WalksEachBlockOncePerPassThenTheNextBlock) {
  struct Case {
    int code_bits;
    int samples;
    int data_offset;
    int block_step;
  };
  constexpr int kStart = 2 * kSampleBlockBytes;
  const Case cases[] = {
      {kFourBit, 255, kStart + 255, 255},  {kFourBit, 256, kStart, 256},
      {kFourBit, 511, kStart + 255, 511},  {kFourBit, 512, kStart + 256, 0},
      {kTwoBit, 256, kStart, 256},         {kTwoBit, 1023, kStart + 255, 1023},
      {kTwoBit, 1024, kStart + 256, 0},    {kTwoBit, 1025, kStart + 257, 1},
  };
  for (const Case& c : cases) {
    adpcm::DecoderState decoder{kStart, 0, kAdpcmCentre, 0};
    decode(c.code_bits, c.samples, decoder);
    EXPECT_EQ(decoder.data_offset, c.data_offset) << c.code_bits << "-bit " << c.samples;
    EXPECT_EQ(decoder.block_step, c.block_step) << c.code_bits << "-bit " << c.samples;
  }
  EXPECT_EQ(adpcm::samples_per_block(kTwoBit), 1024);
  EXPECT_EQ(adpcm::samples_per_block(kFourBit), 512);
}

TEST_F(AdpcmDecoder, DataPastTheImageDecodesAsZeroBytes) {
  for (int code_bits : {kTwoBit, kFourBit}) {
    adpcm::DecoderState inside{0, 0, kAdpcmCentre, 2 * 15};
    adpcm::DecoderState beyond{0xFFFF * kSampleBlockBytes, 0, kAdpcmCentre, 2 * 15};
    EXPECT_EQ(decode(code_bits, 600, beyond), decode(code_bits, 600, inside)) << code_bits;
  }
}

// An image that ends inside a block: the block's missing bytes decode as zero bytes, in every
// pass over it.
TEST_F(AdpcmDecoder, BlockCutShortByTheImageEndDecodesItsMissingBytesAsZero) {
  constexpr int kCutBlock = kImageBlocks - 1;
  for (std::size_t byte = 0; byte < image.size(); ++byte) image[byte] = static_cast<std::uint8_t>(byte * 37 + 11);
  std::fill(image.begin() + kCutBlock * kSampleBlockBytes + 100, image.end(), 0);
  for (int code_bits : {kTwoBit, kFourBit}) {
    adpcm::DecoderState padded{kCutBlock * kSampleBlockBytes + 20, 20, kAdpcmCentre, 2 * 3};
    adpcm::DecoderState cut = padded;
    const std::vector<std::int32_t> expected = decode(code_bits, 700, padded);
    image.resize(kCutBlock * kSampleBlockBytes + 100);
    EXPECT_EQ(decode(code_bits, 700, cut), expected) << code_bits;
    EXPECT_EQ(cut.data_offset, padded.data_offset) << code_bits;
    image.resize(kImageBlocks * kSampleBlockBytes, 0);
  }
}

// Bad sample flags can start a state outside the table; decoding stays inside the rows.
TEST_F(AdpcmDecoder, StateOutsideTheTableStaysInsideTheRows) {
  image.assign(image.size(), 0x5A);
  for (int code_bits : {kTwoBit, kFourBit}) {
    adpcm::DecoderState decoder{0, 0, kAdpcmCentre, 0xFE};
    for (std::int32_t value : decode(code_bits, 2000, decoder)) {
      ASSERT_GE(value, 0);
      ASSERT_LE(value, 0xFF00);
    }
  }
}

// Bad sample flags can also hand the 2-bit decoder's block step to the 4-bit decoder: a state
// outside the table leads to one without the 2-bit flag, in the third or fourth pass over a
// block. The 4-bit decoder then goes on past its last pass, and every code it reads there is 0,
// as a shift that leaves no bit of the byte gives: as many passes as a whole second takes.
TEST_F(AdpcmDecoder, FourBitDecoderPastItsLastPassReadsCodesOfZero) {
  image.assign(image.size(), 0xF7);
  for (int pass : {2, 3}) {
    adpcm::DecoderState past_the_last_pass{0, pass * kSampleBlockBytes, kAdpcmCentre, 2 * 15};
    adpcm::DecoderState zero_bytes{0xFFFF * kSampleBlockBytes, 0, kAdpcmCentre, 2 * 15};
    EXPECT_EQ(decode(kFourBit, 15700, past_the_last_pass), decode(kFourBit, 15700, zero_bytes)) << "pass " << pass;
  }
}

}  // namespace
