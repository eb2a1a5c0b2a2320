// The shared tables: the values quoted for the chip and the shapes the tables must have.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "opll_synthesis.h"
#include "opll_tables.h"

namespace {

using opll::OpllTables;

// Builds the shared tables before every read, so each test reads built tables whichever of them
// runs first.
const OpllTables& tables() {
  opll::build_shared_tables();
  return opll::shared_tables();
}

struct TableEntry {
  int index;
  int value;
};

TEST(OpllTables, ExponentEntries) {
  for (const TableEntry& entry : {TableEntry{0, 0}, {1, 3}, {128, 424}, {255, 1018}}) {
    EXPECT_EQ(tables().exponent[entry.index], entry.value) << "E[" << entry.index << "]";
  }
}

TEST(OpllTables, FullSineFirstQuarter) {
  for (const TableEntry& entry : {TableEntry{0, 2137}, {1, 1731}, {255, 0}}) {
    EXPECT_EQ(tables().full_sine[entry.index], entry.value) << "S[" << entry.index << "]";
  }
}

TEST(OpllTables, FullSineMirrorsItsQuarterAndSignsItsSecondHalf) {
  const auto& sine = tables().full_sine;
  // The second quarter mirrors the first, so sine[256] equals sine[255], which is 0.
  for (int x = 0; x < 256; ++x) EXPECT_EQ(sine[256 + x], sine[255 - x]) << x;
  // The second half is the first half with bit 0x8000 set, so the sign lives in that bit and the
  // magnitude stays in the low bits.
  for (int x = 0; x < 512; ++x) EXPECT_EQ(sine[512 + x], 0x8000 + sine[x]) << x;
}

TEST(OpllTables, HalfSineIsThePositiveHalfThenSilence) {
  const auto& half = tables().half_sine;
  for (int x = 0; x < 512; ++x) EXPECT_EQ(half[x], tables().full_sine[x]) << x;
  // The second half holds 0xFFF, the largest wave entry that the log-to-output checks below cover.
  for (int x = 512; x < 1024; ++x) EXPECT_EQ(half[x], 0xFFF) << x;
}

// Every log value a sounding slot can reach: a wave entry of at most 0xFFF plus an attenuation
// of at most 127 << 4, either sign.
TEST(OpllTables, LogToOutputTurnsLogValuesBackIntoOperatorOutputs) {
  // 0xFFF + 2032 = 6127: the largest wave entry plus the largest level attenuation.
  constexpr std::uint32_t kHighestAudibleMagnitude = 0xFFF + (127 << 4);
  for (std::uint32_t magnitude = 0; magnitude <= kHighestAudibleMagnitude; ++magnitude) {
    // The inverted low byte indexes the exponent table, 1024 is added, and the high bits shift the
    // result down. For magnitude 0 that is exponent[255] = 1018, plus 1024 gives 2042.
    const std::uint32_t linear =
        (tables().exponent[(magnitude & 0xFF) ^ 0xFF] + 1024u) >> (magnitude >> 8);
    // A positive entry gives twice the linear value, and a signed entry gives twice its
    // complement. For magnitude 0 that is 2 x 2042 = 4084 and 2 x ~2042 = -4086, as checked below.
    EXPECT_EQ(tables().log_to_output[magnitude], static_cast<std::int16_t>(2 * linear))
        << magnitude;
    EXPECT_EQ(tables().log_to_output[0x8000 + magnitude], static_cast<std::int16_t>(2 * ~linear))
        << magnitude;
  }
  EXPECT_EQ(tables().log_to_output[0], 4084);
  EXPECT_EQ(tables().log_to_output[0x8000], -4086);
}

TEST(OpllTables, LogToOutputSilencesEveryValueFromTheSilentAttenuationOn) {
  for (const std::uint32_t sign : {0x0000u, 0x8000u}) {
    for (std::uint32_t wave_entry = 0; wave_entry <= 0xFFF; ++wave_entry) {
      // For every wave entry and either sign, the silent attenuation drives the output to exactly
      // 0.
      EXPECT_EQ(tables().log_to_output[sign + wave_entry + opll::kSilentAttenuation], 0)
          << sign + wave_entry;
    }
  }
}

// What a slot reads from its wave's row at its attenuation is what the log value of the entry
// plus the attenuation gives, for every attenuation slot_attenuation can give.
TEST(OpllTables, AttenuatedWavesHoldEachEntrysOutputAtEachAttenuation) {
  std::vector<std::uint32_t> attenuations{opll::kSilentAttenuation};
  // The attenuations checked are the silent one plus every level 0..kMaxAttenuation in steps of
  // 16.
  for (std::uint32_t level = 0; level <= opll::kMaxAttenuation; ++level) attenuations.push_back(level << 4);
  for (const auto* wave : {tables().full_sine.data(), tables().half_sine.data()}) {
    for (const std::uint32_t attenuation : attenuations) {
      const std::int16_t* row = opll::attenuated_wave(tables(), wave, attenuation);
      for (int entry = 0; entry < opll::kWaveLength; ++entry) {
        // ASSERT stops at the first mismatch, so a wrong row reports one entry instead of a whole
        // row of failures.
        ASSERT_EQ(row[entry], opll::attenuated_output(tables(), wave[entry], attenuation))
            << (wave == tables().full_sine.data() ? "full" : "half") << " sine, attenuation " << attenuation
            << ", entry " << entry;
      }
    }
  }
}

struct LevelCase {
  int block;
  int fnum;
  int level;
  int ksl;
  std::uint32_t expected;
};


TEST(OpllTables, LevelAddsKeyScalingToTwiceTheLevel) {
  const LevelCase cases[] = {
      {7, 0x1FF, 0, 0, 0},    // ksl 0: level only
      {7, 0x1FF, 63, 0, 126},
      {7, 0x1FF, 0, 3, 112},  // 42 dB / 0.375
      {7, 0x1FF, 0, 2, 56},   // 21 dB
      {7, 0x1FF, 0, 1, 26},   // 10 dB, truncated
      {7, 0x1FF, 10, 3, 132},
      {6, 0x100, 10, 3, 100},  // 36 - 6 = 30 dB -> 80, plus 20
      {4, 0x020, 5, 3, 10},    // 18 - 18 = 0 dB: no key scaling
      {0, 0x1FF, 5, 3, 10},    // 42 - 42 = 0 dB
      {0, 0x000, 7, 2, 14},    // negative: no key scaling
  };
  for (const LevelCase& c : cases) {
    // Each row covers one block and the top four bits of the F-number. Block 7 with fnum 0x1FF
    // gives 7 x 16 + 15 = 127, and block 6 with fnum 0x100 gives 96 + 8 = 104.
    const int row = c.block * 16 + (c.fnum >> 5);
    EXPECT_EQ(tables().level[row][c.level][c.ksl], c.expected)
        << "block " << c.block << " fnum " << c.fnum << " level " << c.level << " ksl " << c.ksl;
  }
}

TEST(OpllTables, KeyScaleRateByBlockAndFnumBit8) {
  for (int block = 0; block < 8; ++block) {
    for (int fnum_bit8 = 0; fnum_bit8 < 2; ++fnum_bit8) {
      // The row index is block x 2 + bit 8. Block 5 with bit 1 gives row 11, whose entries are 2
      // and 11.
      const auto& row = tables().key_scale_rate[block * 2 + fnum_bit8];
      EXPECT_EQ(row[1], 2 * block + fnum_bit8);
      EXPECT_EQ(row[0], block >> 1);
    }
  }
}

TEST(OpllTables, TremoloRisesToThirteenAndFallsBackInTwoHundredTenEntries) {
  const auto& tremolo = opll::kTremoloTable;
  ASSERT_EQ(tremolo.size(), 210u);
  std::size_t position = 0;
  auto expect_run = [&](int depth, int length) {
    for (int i = 0; i < length; ++i, ++position) {
      EXPECT_EQ(tremolo[position], depth) << "entry " << position;
    }
  };
  // 13 depths of 8 entries each end at entry 104. The peak of 3 entries reaches 107, the 12
  // falling depths reach 203, and 7 entries of depth 0 end at 210.
  for (int depth = 0; depth <= 12; ++depth) expect_run(depth, 8);
  EXPECT_EQ(position, 104u);
  expect_run(13, 3);
  for (int depth = 12; depth >= 1; --depth) expect_run(depth, 8);
  expect_run(0, 7);
  EXPECT_EQ(position, 210u);
}

TEST(OpllTables, BuiltinInstrumentsDecodeTheRegisterByteLayout) {
  // The patches come in pairs per instrument, modulator then carrier, so index 2 x 16 is
  // instrument 16's modulator and 2 x 16 + 1 its carrier.
  const OpllPatch& bass_drum_modulator = tables().builtin_patches[2 * 16];
  const OpllPatch& bass_drum_carrier = tables().builtin_patches[2 * 16 + 1];
  // 01 01 18 0F DF F8 6A 6D
  EXPECT_EQ(bass_drum_modulator.mult, 1u);
  EXPECT_EQ(bass_drum_modulator.tl, 0x18u);
  EXPECT_EQ(bass_drum_modulator.ksl, 0u);
  EXPECT_EQ(bass_drum_modulator.wave, 1u);
  EXPECT_EQ(bass_drum_modulator.fb, 7u);
  EXPECT_EQ(bass_drum_modulator.ar, 0xDu);
  EXPECT_EQ(bass_drum_modulator.dr, 0xFu);
  EXPECT_EQ(bass_drum_modulator.sl, 6u);
  EXPECT_EQ(bass_drum_modulator.rr, 0xAu);
  EXPECT_EQ(bass_drum_carrier.wave, 0u);
  EXPECT_EQ(bass_drum_carrier.ar, 0xFu);
  EXPECT_EQ(bass_drum_carrier.dr, 8u);
  EXPECT_EQ(bass_drum_carrier.sl, 6u);
  EXPECT_EQ(bass_drum_carrier.rr, 0xDu);

  // 1: 71 61 1E 17 D0 78 00 17
  const OpllPatch& violin_modulator = tables().builtin_patches[2];
  const OpllPatch& violin_carrier = tables().builtin_patches[3];
  EXPECT_EQ(violin_modulator.am, 0u);
  EXPECT_EQ(violin_modulator.vib, 1u);
  EXPECT_EQ(violin_modulator.eg_type, 1u);
  EXPECT_EQ(violin_modulator.ksr, 1u);
  EXPECT_EQ(violin_modulator.tl, 0x1Eu);
  EXPECT_EQ(violin_carrier.wave, 1u);
  EXPECT_EQ(violin_carrier.ksl, 0u);

  // 3: 13 01 99 00 ...: modulator ksl 2, tl 0x19
  EXPECT_EQ(tables().builtin_patches[6].ksl, 2u);
  EXPECT_EQ(tables().builtin_patches[6].tl, 0x19u);
  // 12: 17 C1 ...: carrier am and vib
  EXPECT_EQ(tables().builtin_patches[25].am, 1u);
  EXPECT_EQ(tables().builtin_patches[25].vib, 1u);
}

TEST(OpllTables, CarrierHalvesHaveNoTotalLevelOrFeedback) {
  for (int instrument = 0; instrument < opll::kInstrumentCount; ++instrument) {
    // Every odd index is a carrier half. Each one must report level and feedback 0.
    EXPECT_EQ(tables().builtin_patches[2 * instrument + 1].tl, 0u) << instrument;
    EXPECT_EQ(tables().builtin_patches[2 * instrument + 1].fb, 0u) << instrument;
  }
}

}  // namespace
