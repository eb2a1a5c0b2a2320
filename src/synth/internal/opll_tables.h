#pragma once
// Tables shared by every chip. The computed ones are built once per process, by the first
// opll::create, and never freed; the others are constants.

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/opll_chip.h"

namespace opll {

inline constexpr int kWaveLength = 1024;
inline constexpr std::uint16_t kWaveSignBit = 0x8000;  // in a wave entry: negative half-wave
inline constexpr std::uint16_t kSilentWaveEntry = 0xFFF;  // attenuates to 0
// Log values: a wave entry plus an attenuation, as 16 bits.
inline constexpr int kLogValueCount = 0x10000;
inline constexpr std::uint16_t kLogMagnitudeMask = 0x7FFF;  // all but the sign bit
// Added to a wave entry in place of an attenuation, it lifts the log value's magnitude past
// any that sounds (a wave entry's at most 0xFFF plus an attenuation of at most 127 << 4): the
// log_to_output table gives 0 for all such values.
inline constexpr std::uint32_t kSilentAttenuation = 0x2000;
inline constexpr int kLevelRowCount = 128;  // block * 16 + (fnum >> 5)
inline constexpr int kLevelCount = 64;
inline constexpr int kKeyScaleLevelCount = 4;
inline constexpr int kKeyScaleRateRowCount = 16;  // block * 2 + (fnum >> 8)
inline constexpr int kTremoloLength = 210;

using WaveTable = std::array<std::uint16_t, kWaveLength>;

// A wave's operator outputs at one attenuation, entry by entry.
using AttenuatedWave = std::array<std::int16_t, kWaveLength>;
// The attenuations a slot can have: 0..127 (in steps of 16 in a log value), then silence.
inline constexpr int kAudibleAttenuationCount = 128;
inline constexpr int kAttenuationShift = 4;
inline constexpr int kSilentAttenuationRow = kAudibleAttenuationCount;
inline constexpr int kAttenuationRowCount = kAudibleAttenuationCount + 1;
using AttenuatedWaves = std::array<AttenuatedWave, kAttenuationRowCount>;

struct OpllTables {
  // exponent[x] = round((2^(x/256) - 1) * 1024): the mantissa of an attenuation.
  std::array<std::uint16_t, 256> exponent;
  // The operator output of each log value: the magnitude (exponent[(x & 0xFF) ^ 0xFF] + 1024)
  // >> ((x >> 8) & 0x7F), bitwise inverted when the sign bit kWaveSignBit is set, times 2;
  // 0 for the silent values from kSilentAttenuation on.
  std::array<std::int16_t, kLogValueCount> log_to_output;
  // Sine in log-attenuation form (1/256 of a factor of 2 per unit), sign in kWaveSignBit.
  WaveTable full_sine;
  // The positive half of full_sine, then silence.
  WaveTable half_sine;
  // Both waves at every attenuation, by attenuation_row: the output of each entry, as
  // log_to_output gives it for the entry plus the attenuation. A slot reads its output from
  // the row of its wave and attenuation in one step.
  AttenuatedWaves attenuated_full_sine;
  AttenuatedWaves attenuated_half_sine;
  // Total level (or volume) t plus key-scale level, in 0.375 dB units: [row][t][ksl].
  std::array<std::array<std::array<std::uint32_t, kKeyScaleLevelCount>, kLevelCount>,
             kLevelRowCount>
      level;
  // Key-scale-rate value: [block * 2 + (fnum >> 8)][patch ksr].
  std::array<std::array<std::uint8_t, 2>, kKeyScaleRateRowCount> key_scale_rate;
  // The built-in instruments, decoded: 2i modulator half, 2i+1 carrier half of instrument i.
  std::array<OpllPatch, kPatchHalfCount> builtin_patches;
};

// Builds the computed tables unless already built.
void build_shared_tables();
// The tables; valid once build_shared_tables has run.
const OpllTables& shared_tables();

// Twice the frequency multiple, by the patch's mult field (0 stands for one half).
inline constexpr std::array<std::uint32_t, 16> kMultipleTable = {
    1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Vibrato offset to 2 * fnum: [fnum >> 6][(pm_phase >> 10) & 7].
inline constexpr std::array<std::array<std::int8_t, 8>, 8> kVibratoTable = {{
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 0, 0, 0, -1, 0},
    {0, 1, 2, 1, 0, -1, -2, -1},
    {0, 1, 3, 1, 0, -1, -3, -1},
    {0, 2, 4, 2, 0, -2, -4, -2},
    {0, 2, 5, 2, 0, -2, -5, -2},
    {0, 3, 6, 3, 0, -3, -6, -3},
    {0, 3, 7, 3, 0, -3, -7, -3},
}};

// Envelope step patterns: [rate_lo][position in the counter cycle].
inline constexpr std::array<std::array<std::uint8_t, 8>, 4> kEnvelopeStepPatterns = {{
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
}};

// Tremolo depth over one LFO cycle: a rise 0..12 (8 entries each), 13 three times, a fall
// 12..1 (8 entries each), then 0 seven times.
constexpr std::array<std::uint8_t, kTremoloLength> make_tremolo_table() {
  constexpr int kEntriesPerStep = 8;
  constexpr std::uint8_t kPeak = 13;
  constexpr int kPeakEntries = 3;
  constexpr int kFinalZeroEntries = 7;
  std::array<std::uint8_t, kTremoloLength> table{};
  std::size_t position = 0;
  auto append = [&](std::uint8_t depth, int count) {
    for (int i = 0; i < count; ++i) table[position++] = depth;
  };
  for (std::uint8_t depth = 0; depth < kPeak; ++depth) append(depth, kEntriesPerStep);
  append(kPeak, kPeakEntries);
  for (std::uint8_t depth = kPeak - 1; depth >= 1; --depth) append(depth, kEntriesPerStep);
  append(0, kFinalZeroEntries);
  return table;
}
inline constexpr std::array<std::uint8_t, kTremoloLength> kTremoloTable = make_tremolo_table();

}  // namespace opll
