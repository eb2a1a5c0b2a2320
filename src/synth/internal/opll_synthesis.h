#pragma once
// Pieces of the per-sample synthesis shared with its tests.

#include <algorithm>
#include <cstdint>

#include "opll_tables.h"
#include "synth/opll_chip.h"

namespace opll {

// The highest eg_level at which an operator still sounds.
inline constexpr std::uint32_t kLastAudibleEgLevel = 123;
// Envelope, level offset and tremolo together attenuate by at most this much.
inline constexpr std::uint32_t kMaxAttenuation = 127;

// The output (-4086..4084) of a slot for entry `wave_index` of its wave table, attenuated by
// its envelope, its level offset and `tremolo`. The wave entry plus the attenuation, both
// in 1/256 of a factor of 2, is turned back into a linear value: the low byte through the
// exponent table, the high byte as a shift.
inline std::int32_t operator_output(const OpllTables& tables, const OpllSlot& slot,
                                    std::uint32_t wave_index, std::uint32_t tremolo) {
  if (slot.eg_level > kLastAudibleEgLevel) return 0;
  const std::uint32_t attenuation =
      std::min(kMaxAttenuation, slot.eg_level + slot.level_offset + tremolo);
  const std::uint16_t log_value =
      static_cast<std::uint16_t>(slot.wave_table[wave_index] + (attenuation << 4));
  const std::uint32_t magnitude =
      (tables.exponent[(log_value & 0xFF) ^ 0xFF] + 1024u) >> ((log_value >> 8) & 0x7F);
  const std::uint32_t signed_magnitude = (log_value & kWaveSignBit) ? ~magnitude : magnitude;
  return static_cast<std::int16_t>(signed_magnitude * 2);
}

inline constexpr std::uint32_t kNoiseFeedback = 0x800200;
inline constexpr int kMaxNoiseStepsAtOnce = 9;

// The noise register after `steps` steps of: when bit 0 is set, toggle the kNoiseFeedback
// bits; then shift right by one. Up to 9 steps are taken at once: a toggled bit needs 9
// shifts to reach bit 0, so the bits shifted out in that span are the register's own low
// bits, and their toggles add up to (those bits * kNoiseFeedback) before the shift.
inline std::uint32_t advance_noise(std::uint32_t noise, int steps) {
  while (steps > 0) {
    const int span = std::min(steps, kMaxNoiseStepsAtOnce);
    const std::uint32_t shifted_out = noise & ((1u << span) - 1);
    noise = (noise ^ shifted_out * kNoiseFeedback) >> span;
    steps -= span;
  }
  return noise;
}

}  // namespace opll
