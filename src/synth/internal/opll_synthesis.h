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

// What a slot adds to its wave entries: envelope, level offset and tremolo together, clamped,
// in the units of a wave entry (1/256 of a factor of 2); kSilentAttenuation once the envelope
// has passed the last audible level.
inline std::uint32_t slot_attenuation(std::uint32_t eg_level, std::uint32_t level_offset,
                                      std::uint32_t tremolo) {
  if (eg_level > kLastAudibleEgLevel) return kSilentAttenuation;
  return std::min(kMaxAttenuation, eg_level + level_offset + tremolo) << kAttenuationShift;
}

// A wave entry is at most its sign bit plus the silent entry, an attenuation at most the
// silent one: their sum is a log value without wrapping.
static_assert(kWaveSignBit + kSilentWaveEntry + kSilentAttenuation < kLogValueCount);

// The output for a wave entry under `attenuation` (from slot_attenuation): their sum, a log
// value, is turned back into a linear value by a table.
inline std::int32_t attenuated_output(const OpllTables& tables, std::uint16_t wave_entry,
                                      std::uint32_t attenuation) {
  return tables.log_to_output[wave_entry + attenuation];
}

// The row of OpllTables' attenuated waves for an attenuation from slot_attenuation.
inline int attenuation_row(std::uint32_t attenuation) {
  return attenuation == kSilentAttenuation ? kSilentAttenuationRow : static_cast<int>(attenuation >> kAttenuationShift);
}
static_assert(kMaxAttenuation < kAudibleAttenuationCount);

// The outputs of `wave_table` (full_sine or half_sine) under `attenuation`, entry by entry.
inline const std::int16_t* attenuated_wave(const OpllTables& tables, const std::uint16_t* wave_table,
                                           std::uint32_t attenuation) {
  const AttenuatedWaves& rows =
      wave_table == tables.half_sine.data() ? tables.attenuated_half_sine : tables.attenuated_full_sine;
  return rows[attenuation_row(attenuation)].data();
}

// The output (-4086..4084) of a slot for entry `wave_index` of its wave table, attenuated by
// its envelope, its level offset and `tremolo`.
inline std::int32_t operator_output(const OpllTables& tables, const OpllSlot& slot,
                                    std::uint32_t wave_index, std::uint32_t tremolo) {
  return attenuated_output(tables, slot.wave_table[wave_index],
                           slot_attenuation(slot.eg_level, slot.level_offset, tremolo));
}

// Brings the twin of `chip` (see calc_pair) up to date and parts the two.
void part_linked_twins(OpllChip& chip);
// The same, or nothing when the chip has no twin.
inline void part_twins(OpllChip& chip) {
  if (chip.twin != nullptr) part_linked_twins(chip);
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
