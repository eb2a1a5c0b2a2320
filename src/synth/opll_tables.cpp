// Builds the tables every chip shares: exponent, wave, level and key-scale-rate tables and the
// decoded built-in instruments. Reals are used here only; the synthesis itself is integer.

#include <cmath>
#include <numbers>

#include "opll_instruments.h"
#include "opll_synthesis.h"
#include "opll_tables.h"

namespace opll {

namespace {

OpllTables g_tables;
bool g_tables_built = false;

// Rounds a non-negative real to the nearest integer.
std::uint32_t round_to_nearest(double value) { return static_cast<std::uint32_t>(value + 0.5); }

void build_exponent_table(OpllTables& tables) {
  for (std::size_t x = 0; x < tables.exponent.size(); ++x) {
    const double mantissa = std::pow(2.0, static_cast<double>(x) / 256.0) - 1.0;
    tables.exponent[x] = static_cast<std::uint16_t>(round_to_nearest(mantissa * 1024.0));
  }
}

// Shifts of 11 and more leave nothing of a mantissa below 2048.
std::int16_t output_of_log_value(const OpllTables& tables, std::uint32_t log_value) {
  constexpr std::uint32_t kMantissaBits = 11;
  const std::uint32_t mantissa = tables.exponent[(log_value & 0xFF) ^ 0xFF] + 1024u;
  const std::uint32_t shift = (log_value >> 8) & 0x7F;
  const std::uint32_t magnitude = shift < kMantissaBits ? mantissa >> shift : 0;
  const std::uint32_t signed_magnitude = (log_value & kWaveSignBit) ? ~magnitude : magnitude;
  return static_cast<std::int16_t>(signed_magnitude * 2);
}

void build_log_to_output_table(OpllTables& tables) {
  for (std::uint32_t x = 0; x < kLogValueCount; ++x) {
    const bool silent = (x & kLogMagnitudeMask) >= kSilentAttenuation;
    tables.log_to_output[x] = silent ? 0 : output_of_log_value(tables, x);
  }
}

// The first quarter wave is computed; the second mirrors it; the negative half repeats the
// positive one with the sign bit set.
void build_wave_tables(OpllTables& tables) {
  constexpr int kQuarter = kWaveLength / 4;
  constexpr int kHalf = kWaveLength / 2;
  WaveTable& sine = tables.full_sine;
  for (int x = 0; x < kQuarter; ++x) {
    const double amplitude = std::sin((x + 0.5) * std::numbers::pi / kHalf);
    sine[x] = static_cast<std::uint16_t>(round_to_nearest(-std::log2(amplitude) * 256.0));
  }
  for (int x = 0; x < kQuarter; ++x) sine[kQuarter + x] = sine[kQuarter - 1 - x];
  for (int x = 0; x < kHalf; ++x) sine[kHalf + x] = kWaveSignBit + sine[x];

  for (int x = 0; x < kWaveLength; ++x) {
    tables.half_sine[x] = x < kHalf ? sine[x] : kSilentWaveEntry;
  }
}

// Row r holds attenuation r << 4, the last row the silent attenuation.
void build_attenuated_waves(const WaveTable& wave, AttenuatedWaves& rows, const OpllTables& tables) {
  for (int row = 0; row < kAttenuationRowCount; ++row) {
    const std::uint32_t attenuation = row == kSilentAttenuationRow
                                          ? kSilentAttenuation
                                          : static_cast<std::uint32_t>(row) << kAttenuationShift;
    for (int entry = 0; entry < kWaveLength; ++entry) {
      rows[row][entry] = static_cast<std::int16_t>(attenuated_output(tables, wave[entry], attenuation));
    }
  }
}

// Attenuation in dB that key scaling adds at block 7, by fnum >> 5; each lower block takes
// 6 dB off.
constexpr std::array<double, 16> kKeyScaleBase = {0,     18,    24,    27.75, 30,    32.25,
                                                  33.75, 35.25, 36,    37.5,  38.25, 39,
                                                  39.75, 40.5,  41.25, 42};
constexpr double kDecibelsPerBlock = 6.0;
constexpr double kDecibelsPerLevelUnit = 0.375;
constexpr int kHighestBlock = 7;

void build_level_table(OpllTables& tables) {
  for (int row = 0; row < kLevelRowCount; ++row) {
    const int block = row >> 4;
    const int fnum_top = row & 15;
    const int decibels =
        static_cast<int>(kKeyScaleBase[fnum_top] - kDecibelsPerBlock * (kHighestBlock - block));
    for (std::uint32_t level = 0; level < kLevelCount; ++level) {
      const std::uint32_t total_level = 2 * level;
      tables.level[row][level][0] = total_level;
      for (int ksl = 1; ksl < kKeyScaleLevelCount; ++ksl) {
        const std::uint32_t key_scale =
            decibels <= 0 ? 0
                          : static_cast<std::uint32_t>((decibels >> (3 - ksl)) /
                                                       kDecibelsPerLevelUnit);
        tables.level[row][level][ksl] = key_scale + total_level;
      }
    }
  }
}

void build_key_scale_rate_table(OpllTables& tables) {
  for (int row = 0; row < kKeyScaleRateRowCount; ++row) {
    const int block = row >> 1;
    tables.key_scale_rate[row][0] = static_cast<std::uint8_t>(block >> 1);
    tables.key_scale_rate[row][1] = static_cast<std::uint8_t>(row);  // 2 * block + fnum bit 8
  }
}

void decode_builtin_instruments(OpllTables& tables) {
  for (int instrument = 0; instrument < kInstrumentCount; ++instrument) {
    OpllPatch& modulator = tables.builtin_patches[2 * instrument];
    OpllPatch& carrier = tables.builtin_patches[2 * instrument + 1];
    for (int index = 0; index < kInstrumentByteCount; ++index) {
      decode_instrument_byte(modulator, carrier, index, kBuiltinInstruments[instrument][index]);
    }
  }
}

}  // namespace

void build_shared_tables() {
  if (g_tables_built) return;
  build_exponent_table(g_tables);
  build_log_to_output_table(g_tables);
  build_wave_tables(g_tables);
  build_attenuated_waves(g_tables.full_sine, g_tables.attenuated_full_sine, g_tables);
  build_attenuated_waves(g_tables.half_sine, g_tables.attenuated_half_sine, g_tables);
  build_level_table(g_tables);
  build_key_scale_rate_table(g_tables);
  decode_builtin_instruments(g_tables);
  g_tables_built = true;
}

const OpllTables& shared_tables() { return g_tables; }

}  // namespace opll
