// The chip's per-sample work: LFOs, envelope and phase generators, operators, FM channels,
// rhythm voices, noise, the mix and the sample request loop behind calc. Integer arithmetic
// throughout, except the request loop's time keeping.

#include <algorithm>
#include <array>

#include "opll_layout.h"
#include "opll_synthesis.h"
#include "opll_tables.h"

namespace opll {

namespace {

constexpr std::uint32_t kDampEndLevel = 123;  // Damp hands over to the attack from here on
constexpr std::uint32_t kEgCounterMask = 0xFFFF;
constexpr int kSustainLevelShift = 3;  // eg_level >> 3 is compared with the patch's sl

constexpr std::uint32_t kMaxRate = 15;
constexpr std::uint32_t kDampRate = 12;
constexpr std::uint32_t kSustainBitReleaseRate = 5;  // release while the sustain bit is set
constexpr std::uint32_t kPercussiveReleaseRate = 7;  // release of a percussive (eg_type 0) tone
constexpr std::uint32_t kSlowestUnpacedRate = 13;  // from here on the envelope steps every sample
constexpr std::uint32_t kSlowestUnpacedAttackRate = 12;

constexpr std::uint32_t kPhaseMask = 0x7FFFF;
constexpr int kPhaseIndexShift = 9;
constexpr std::uint32_t kWaveIndexMask = kWaveLength - 1;

constexpr std::uint32_t kVibratoStep = 1;
constexpr std::uint32_t kFastVibratoStep = 1024;
constexpr std::uint32_t kTremoloStep = 1;
constexpr std::uint32_t kFastTremoloStep = 64;
constexpr int kVibratoColumnShift = 10;
constexpr std::uint32_t kFeedbackShiftBase = 9;  // feedback fb shifts by 9 - fb
constexpr int kTremoloEntryShift = 6;

constexpr int kNoiseStepsBeforeHighHatSnare = 14;
constexpr int kNoiseStepsBeforeTomTomCymbal = 2;
constexpr int kNoiseStepsAfterTomTomCymbal = 2;

// Wave entries the noisy rhythm voices read instead of following their phase.
// [short_noise][noise bit 0]
constexpr std::uint32_t kHighHatWaveIndex[2][2] = {{0x0D0, 0x034}, {0x234, 0x2D0}};
// [snare phase_index bit 8][noise bit 0]
constexpr std::uint32_t kSnareDrumWaveIndex[2][2] = {{0x100, 0x000}, {0x200, 0x300}};
// [short_noise]
constexpr std::uint32_t kTopCymbalWaveIndex[2] = {0x100, 0x300};
constexpr std::uint32_t kSnarePhaseBit = 0x100;

std::uint32_t bit(std::uint32_t value, int position) { return (value >> position) & 1u; }

// ---- LFOs and short noise ----

void step_lfos(OpllChip& chip) {
  if (chip.test & kTestLfoHold) {
    chip.pm_phase = 0;
    chip.am_phase = 0;
  } else {
    const bool fast = (chip.test & kTestLfoFast) != 0;
    chip.pm_phase += fast ? kFastVibratoStep : kVibratoStep;
    // Added as unsigned so that a long run wraps instead of overflowing.
    chip.am_phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(chip.am_phase) +
                                              (fast ? kFastTremoloStep : kTremoloStep));
  }
  const std::uint32_t entry = static_cast<std::uint32_t>(chip.am_phase) >> kTremoloEntryShift;
  chip.am_level = kTremoloTable[entry % kTremoloLength];
}

// From the high-hat and cymbal phases of the previous sample.
void update_short_noise(OpllChip& chip) {
  const std::uint32_t high_hat = chip.slots[kHighHatSlot].phase_index;
  const std::uint32_t cymbal = chip.slots[kTopCymbalSlot].phase_index;
  chip.short_noise = static_cast<std::uint8_t>((bit(high_hat, 2) ^ bit(high_hat, 7)) |
                                               (bit(high_hat, 3) ^ bit(cymbal, 5)) |
                                               (bit(cymbal, 3) ^ bit(cymbal, 5)));
}

void step_noise(OpllChip& chip, int steps) { chip.noise = advance_noise(chip.noise, steps); }

// ---- Derived slot values ----

// A modulator that is not keyed on holds its envelope still.
std::uint32_t base_envelope_rate(const OpllSlot& slot) {
  const OpllPatch& patch = *slot.patch;
  if (!(slot.type & kCarrierTypeBit) && !slot.key_on) return 0;
  switch (slot.eg_state) {
    case kAttack: return patch.ar;
    case kDecay: return patch.dr;
    case kSustain: return patch.eg_type ? 0 : patch.rr;
    case kRelease:
      if (slot.sustain_on) return kSustainBitReleaseRate;
      return patch.eg_type ? patch.rr : kPercussiveReleaseRate;
    default: return kDampRate;
  }
}

std::uint32_t envelope_rate_shift(const OpllSlot& slot) {
  const bool paced = slot.eg_state == kAttack
                         ? slot.rate_hi > 0 && slot.rate_hi < kSlowestUnpacedAttackRate
                         : slot.rate_hi < kSlowestUnpacedRate;
  return paced ? kSlowestUnpacedRate - slot.rate_hi : 0;
}

// A base rate of 0 stops the envelope and leaves the requests pending, so the slot would
// re-derive the same values every sample until a non-zero rate applies. It is marked settled
// instead, and commits again only once a register write or a state change may have altered
// what the commit reads.
void commit_pending_updates(const OpllTables& tables, OpllSlot& slot) {
  const OpllPatch& patch = *slot.patch;
  if (slot.pending & kUpdateWaveTable) {
    slot.wave_table = patch.wave ? tables.half_sine.data() : tables.full_sine.data();
  }
  if (slot.pending & kUpdateLevelOffset) {
    const std::uint32_t level = (slot.type & kCarrierTypeBit)
                                    ? static_cast<std::uint32_t>(slot.volume)
                                    : patch.tl;
    slot.level_offset =
        static_cast<std::uint16_t>(tables.level[slot.block_fnum >> 5][level][patch.ksl]);
  }
  if (slot.pending & kUpdateKeyScaleRate) {
    slot.ksr_value = tables.key_scale_rate[slot.block_fnum >> 8][patch.ksr];
  }
  if (slot.pending & (kUpdateKeyScaleRate | kUpdateEnvelopeRate)) {
    const std::uint32_t base_rate = base_envelope_rate(slot);
    if (base_rate == 0) {
      slot.rate_shift = 0;
      slot.rate_hi = 0;
      slot.rate_lo = 0;
      slot.pending_settled = 1;
      return;
    }
    slot.rate_hi =
        static_cast<std::uint8_t>(std::min(kMaxRate, base_rate + (slot.ksr_value >> 2)));
    slot.rate_lo = slot.ksr_value & 3;
    slot.rate_shift = envelope_rate_shift(slot);
  }
  slot.pending = 0;
}

// ---- Envelope generator ----

// The fast rates choose their step from counter bits 2-3.
std::uint32_t fast_rate_pattern_position(std::uint32_t counter) { return (counter & 0xC) >> 1; }

// Attack and decay steps are taken only at a non-zero rate_hi.
std::uint32_t attack_step(const OpllSlot& slot, std::uint32_t counter) {
  const auto& pattern = kEnvelopeStepPatterns[slot.rate_lo];
  const std::uint32_t position = fast_rate_pattern_position(counter);
  switch (slot.rate_hi) {
    case 15: return 0;
    case 12: return 4 - pattern[position];
    case 13: return 3 - pattern[position];
    case 14: return 2 - pattern[position];
    default: return pattern[(counter >> slot.rate_shift) & 7] ? 4 : 0;
  }
}

std::uint32_t decay_step(const OpllSlot& slot, std::uint32_t counter) {
  const auto& pattern = kEnvelopeStepPatterns[slot.rate_lo];
  const std::uint32_t position = fast_rate_pattern_position(counter);
  switch (slot.rate_hi) {
    case 13: return pattern[position + (counter & 1)];
    case 14: return pattern[position] + 1u;
    case 15: return 2;
    default: return pattern[(counter >> slot.rate_shift) & 7];
  }
}

void attack(OpllSlot& slot, std::uint32_t counter, std::uint32_t mask) {
  if (slot.eg_level > 0 && slot.rate_hi > 0 && (counter & mask & ~3u) == 0) {
    const std::uint32_t step = attack_step(slot, counter);
    if (step > 0) slot.eg_level = slot.eg_level - (slot.eg_level >> step) - 1;
  }
}

void decay(OpllSlot& slot, std::uint32_t counter, std::uint32_t mask) {
  if (slot.rate_hi > 0 && (counter & mask) == 0) {
    slot.eg_level = std::min(kMaxEgLevel, slot.eg_level + decay_step(slot, counter));
  }
}

// A state change alters the base rate: the commit must run again.
void request_envelope_rate_update(OpllSlot& slot) {
  slot.pending |= kUpdateEnvelopeRate;
  slot.pending_settled = 0;
}

// A carrier clears its own phase and its modulator's; a rhythm single slot only its own. Slots
// that keep their phase (high hat, top cymbal) are left alone.
void clear_phases_at_envelope_start(OpllChip& chip, OpllSlot& slot) {
  if (!slot.keep_phase) slot.phase = 0;
  if (slot.type == kCarrierType) {
    OpllSlot& modulator = chip.slots[slot.number - 1];
    if (!modulator.keep_phase) modulator.phase = 0;
  }
}

// The end of Damp: the attack begins, or at the highest attack rate the decay at full level.
void start_envelope(OpllChip& chip, OpllSlot& slot) {
  const std::uint32_t attack_rate = std::min(kMaxRate, slot.patch->ar + (slot.ksr_value >> 2));
  if (attack_rate == kMaxRate) {
    slot.eg_state = kDecay;
    slot.eg_level = 0;
  } else {
    slot.eg_state = kAttack;
  }
  request_envelope_rate_update(slot);
  if (slot.type & kCarrierTypeBit) clear_phases_at_envelope_start(chip, slot);
}

void enter_envelope_state(OpllSlot& slot, std::uint8_t state) {
  slot.eg_state = state;
  request_envelope_rate_update(slot);
}

// The level moves first, then the state may change.
void step_envelope(OpllChip& chip, OpllSlot& slot, std::uint32_t counter) {
  const std::uint32_t mask = (1u << slot.rate_shift) - 1;
  switch (slot.eg_state) {
    case kAttack:
      attack(slot, counter, mask);
      if (slot.eg_level == 0) enter_envelope_state(slot, kDecay);
      break;
    case kDecay:
      decay(slot, counter, mask);
      if ((slot.eg_level >> kSustainLevelShift) == slot.patch->sl) {
        enter_envelope_state(slot, kSustain);
      }
      break;
    case kDamp:
      decay(slot, counter, mask);
      if (slot.eg_level >= kDampEndLevel && (counter & mask) == 0) start_envelope(chip, slot);
      break;
    default:  // Sustain and Release last until the next key-on
      decay(slot, counter, mask);
      break;
  }
}

// ---- Phase generator ----

std::uint32_t vibrato_column(const OpllChip& chip) {
  return (chip.pm_phase >> kVibratoColumnShift) & 7;
}

// ((2 * fnum + vibrato) * twice the multiple << block) / 4, in unsigned 32-bit arithmetic.
std::uint32_t phase_step(const OpllSlot& slot, std::uint32_t vibrato_column) {
  const OpllPatch& patch = *slot.patch;
  const int vibrato = patch.vib ? kVibratoTable[(slot.fnum >> 6) & 7][vibrato_column] : 0;
  const std::uint32_t doubled_fnum =
      static_cast<std::uint32_t>((slot.fnum & kFnumMask) * 2 + vibrato);
  return ((doubled_fnum * kMultipleTable[patch.mult]) << slot.block) >> 2;
}

void step_phase(OpllSlot& slot) {
  slot.phase = (slot.phase + slot.phase_step) & kPhaseMask;
  slot.phase_index = slot.phase >> kPhaseIndexShift;
}

// ---- Values the slots cache from their registers and patches ----

std::uint32_t all_ones_if(std::uint32_t flag) { return flag ? ~0u : 0u; }

void derive_phase_steps(OpllChip& chip, std::uint32_t vibrato_column) {
  for (OpllSlot& slot : chip.slots) slot.phase_step = phase_step(slot, vibrato_column);
  chip.phase_step_column = vibrato_column;
}

// After register writes everything the slots take from their patches and pitches is derived
// anew, and every settled commit runs once more, since what it reads may have changed.
void derive_settings(OpllChip& chip, std::uint32_t vibrato_column) {
  for (OpllSlot& slot : chip.slots) {
    const OpllPatch& patch = *slot.patch;
    slot.tremolo_mask = all_ones_if(patch.am);
    slot.feedback_mask = all_ones_if(patch.fb);
    slot.feedback_shift = kFeedbackShiftBase - patch.fb;
    slot.pending_settled = 0;
  }
  derive_phase_steps(chip, vibrato_column);
  chip.settings_changed = 0;
}

void refresh_slot_caches(OpllChip& chip) {
  const std::uint32_t column = vibrato_column(chip);
  if (chip.settings_changed) {
    derive_settings(chip, column);
  } else if (column != chip.phase_step_column) {
    derive_phase_steps(chip, column);
  }
}

// The test bits act on every slot: clearing all phases before the loop equals clearing each
// one just before its phase step, and zeroing all levels after it equals zeroing each one at
// the end of its envelope step, since no slot reads another's level or (before its own
// step) phase.
void step_slots(OpllChip& chip, const OpllTables& tables) {
  ++chip.eg_counter;
  const std::uint32_t counter = chip.eg_counter & kEgCounterMask;
  refresh_slot_caches(chip);
  if (chip.test & kTestPhaseHold) {
    for (OpllSlot& slot : chip.slots) slot.phase = 0;
  }
  for (OpllSlot& slot : chip.slots) {
    if (slot.pending && !slot.pending_settled) commit_pending_updates(tables, slot);
    step_envelope(chip, slot, counter);
    step_phase(slot);
  }
  if (chip.test & kTestEnvelopeZero) {
    for (OpllSlot& slot : chip.slots) slot.eg_level = 0;
  }
}

// ---- Channels and rhythm voices ----

std::uint32_t tremolo_of(const OpllSlot& slot, std::uint32_t am_level) {
  return am_level & slot.tremolo_mask;
}

std::int32_t modulator_output(const OpllTables& tables, OpllSlot& modulator,
                              std::uint32_t am_level) {
  const std::int32_t feedback =
      ((modulator.output[1] + modulator.output[0]) >> modulator.feedback_shift) &
      static_cast<std::int32_t>(modulator.feedback_mask);
  modulator.output[1] = modulator.output[0];
  const std::uint32_t wave_index =
      (modulator.phase_index + static_cast<std::uint32_t>(feedback)) & kWaveIndexMask;
  modulator.output[0] =
      operator_output(tables, modulator, wave_index, tremolo_of(modulator, am_level));
  return modulator.output[0];
}

// The modulation enters with its lowest bit cleared.
std::int32_t carrier_output(const OpllTables& tables, OpllSlot& carrier, std::int32_t modulation,
                            std::uint32_t am_level) {
  carrier.output[1] = carrier.output[0];
  const std::int32_t even_modulation = 2 * (modulation >> 1);
  const std::uint32_t wave_index =
      (carrier.phase_index + static_cast<std::uint32_t>(even_modulation)) & kWaveIndexMask;
  carrier.output[0] = operator_output(tables, carrier, wave_index, tremolo_of(carrier, am_level));
  return carrier.output[0];
}

// Carrier outputs of channels 0..count-1, each modulated by its own modulator. All modulators
// go first, then all carriers: the channels do not depend on one another, and side by side
// their chains of table look-ups overlap instead of waiting on each other.
void two_operator_outputs(OpllChip& chip, const OpllTables& tables, int count,
                          std::array<std::int32_t, kChannelCount>& outputs) {
  const std::uint32_t am_level = chip.am_level;
  for (int channel = 0; channel < count; ++channel) {
    outputs[channel] = modulator_output(tables, chip.slots[modulator_slot(channel)], am_level);
  }
  for (int channel = 0; channel < count; ++channel) {
    outputs[channel] =
        carrier_output(tables, chip.slots[carrier_slot(channel)], outputs[channel], am_level);
  }
}

// The FM channels, and in rhythm mode the bass drum: an FM channel gives its carrier output
// negated and halved, the bass drum gives it unchanged.
void render_two_operator_channels(OpllChip& chip, const OpllTables& tables) {
  const int fm_channels = chip.rhythm ? kBassDrumChannel : kChannelCount;
  const int two_operator_channels = chip.rhythm ? kBassDrumChannel + 1 : kChannelCount;
  std::array<std::int32_t, kChannelCount> carrier_outputs;
  two_operator_outputs(chip, tables, two_operator_channels, carrier_outputs);
  for (int channel = 0; channel < fm_channels; ++channel) {
    chip.channel_out[channel] = static_cast<std::int16_t>((-carrier_outputs[channel]) >> 1);
  }
  if (chip.rhythm) {
    chip.channel_out[kBassDrumOutput] =
        static_cast<std::int16_t>(carrier_outputs[kBassDrumChannel]);
  }
}

// Rhythm single slots sound without tremolo and leave their output fields alone.
std::int16_t single_slot_output(const OpllTables& tables, const OpllSlot& slot,
                                std::uint32_t wave_index) {
  return static_cast<std::int16_t>(operator_output(tables, slot, wave_index, 0));
}

// The rhythm single slots, reading the noise register at its state after 14 steps (high hat,
// snare drum) and 16 steps (tom-tom, top cymbal) of this sample.
void render_high_hat_and_snare_drum(OpllChip& chip, const OpllTables& tables) {
  const std::uint32_t noise = chip.noise & 1;
  const std::uint32_t snare_phase_high =
      (chip.slots[kSnareDrumSlot].phase_index & kSnarePhaseBit) ? 1 : 0;
  chip.channel_out[kHighHatOutput] = single_slot_output(
      tables, chip.slots[kHighHatSlot], kHighHatWaveIndex[chip.short_noise][noise]);
  chip.channel_out[kSnareDrumOutput] = single_slot_output(
      tables, chip.slots[kSnareDrumSlot], kSnareDrumWaveIndex[snare_phase_high][noise]);
}

void render_tom_tom_and_top_cymbal(OpllChip& chip, const OpllTables& tables) {
  const OpllSlot& tom_tom = chip.slots[kTomTomSlot];
  chip.channel_out[kTomTomOutput] = single_slot_output(tables, tom_tom, tom_tom.phase_index);
  chip.channel_out[kTopCymbalOutput] = single_slot_output(
      tables, chip.slots[kTopCymbalSlot], kTopCymbalWaveIndex[chip.short_noise]);
}

// One chip sample. An output of the mode not in force keeps its last value. Only the noisy
// rhythm voices depend on where the noise steps fall, so every two-operator channel can be
// computed before the first of them.
void run_chip_sample(OpllChip& chip, const OpllTables& tables) {
  step_lfos(chip);
  update_short_noise(chip);
  step_slots(chip, tables);
  render_two_operator_channels(chip, tables);
  step_noise(chip, kNoiseStepsBeforeHighHatSnare);
  if (chip.rhythm) render_high_hat_and_snare_drum(chip, tables);
  step_noise(chip, kNoiseStepsBeforeTomTomCymbal);
  if (chip.rhythm) render_tom_tom_and_top_cymbal(chip, tables);
  step_noise(chip, kNoiseStepsAfterTomTomCymbal);
}

// The sum of all fourteen outputs, wrapping in 16 bits. Unrolled: as a loop the sum costs
// about 6% of the chip's time.
void mix_outputs(OpllChip& chip) {
  int sum = 0;
#pragma GCC unroll 14
  for (const std::int16_t output : chip.channel_out) sum += output;
  chip.mix_out = static_cast<std::int16_t>(sum);
}

}  // namespace

// Each request runs as many chip samples as the time accumulator allows: one almost always,
// none once in about 511,364 requests at the player's clock and rate.
std::int16_t calc(OpllChip* chip) {
  const OpllTables& tables = shared_tables();
  while (chip->chip_rate > chip->rate_acc) {
    chip->rate_acc += chip->output_rate;
    run_chip_sample(*chip, tables);
    mix_outputs(*chip);
  }
  chip->rate_acc -= chip->chip_rate;
  return chip->mix_out;
}

}  // namespace opll
