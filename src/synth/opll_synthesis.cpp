// The chip's per-sample work: LFOs, envelope and phase generators, operators, FM channels,
// rhythm voices, noise, the mix and the sample request loop behind calc. Integer arithmetic
// throughout, except the request loop's time keeping.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <tuple>

#include "opll_layout.h"
#include "opll_synthesis.h"
#include "opll_tables.h"

namespace opll {

namespace {

constexpr std::uint32_t kDampEndLevel = 123;  // Damp hands over to the attack from here on
constexpr int kEgCounterBits = 16;  // of eg_counter, which pace the envelopes
constexpr std::uint32_t kEgCounterMask = (1u << kEgCounterBits) - 1;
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
constexpr std::uint32_t kTremoloEntryMask = (1u << kTremoloEntryShift) - 1;

// The noise register takes 18 steps per chip sample, 14 of them before the high hat and the
// snare drum read its bit 0 (the other voices read none). It takes them as two spans of 9:
// steps 10 to 14 shift bit 5 of the register after 9 steps down to bit 0, and their toggles
// land on bit 8 and above.
constexpr int kNoiseSpan = 9;
constexpr int kHighHatSnareNoiseBit = 5;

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

std::uint32_t tremolo_entry(const OpllChip& chip) {
  return static_cast<std::uint32_t>(chip.am_phase) >> kTremoloEntryShift;
}

// Returns whether the tremolo depth changed. The depth follows the tremolo entry, so it is
// looked up only when the entry moves.
bool step_lfos(OpllChip& chip) {
  const std::uint32_t previous_entry = tremolo_entry(chip);
  if ((chip.test & (kTestLfoHold | kTestLfoFast)) == 0) {
    // One step each: the tremolo entry moves only when the phase reaches a multiple of its
    // span.
    static_assert(kTremoloStep == 1);
    chip.pm_phase += kVibratoStep;
    // Added as unsigned so that a long run wraps instead of overflowing.
    chip.am_phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(chip.am_phase) + kTremoloStep);
    if ((static_cast<std::uint32_t>(chip.am_phase) & kTremoloEntryMask) != 0) return false;
  } else if (chip.test & kTestLfoHold) {
    chip.pm_phase = 0;
    chip.am_phase = 0;
  } else {
    chip.pm_phase += kFastVibratoStep;
    chip.am_phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(chip.am_phase) + kFastTremoloStep);
  }
  const std::uint32_t entry = tremolo_entry(chip);
  if (entry == previous_entry) return false;
  const std::uint8_t previous_am_level = chip.am_level;
  chip.am_level = kTremoloTable[entry % kTremoloLength];
  return chip.am_level != previous_am_level;
}

// From the high-hat and cymbal phase indexes of the previous sample.
std::uint8_t short_noise_of(std::uint32_t high_hat, std::uint32_t cymbal) {
  // The pairs meet at bit 2 (high-hat bits 2 and 7) and bit 3 (high-hat bit 3 and cymbal bit
  // 5, cymbal bits 3 and 5), then line up at bit 0, where one mask takes the result.
  const std::uint32_t cymbal_bit5_at_3 = cymbal >> 2;
  const std::uint32_t at_bit2 = high_hat ^ (high_hat >> 5);
  const std::uint32_t at_bit3 = (high_hat ^ cymbal_bit5_at_3) | (cymbal ^ cymbal_bit5_at_3);
  return static_cast<std::uint8_t>(((at_bit2 >> 2) | (at_bit3 >> 3)) & 1u);
}

void update_short_noise(OpllChip& chip) {
  chip.short_noise = short_noise_of(chip.phase_index[kHighHatSlot], chip.phase_index[kTopCymbalSlot]);
}

// ---- Derived slot values ----

constexpr std::uint32_t kAllSlots = (1u << kSlotCount) - 1;

// Derived anew whenever the level, the level offset or the tremolo depth changes, and noted
// in OpllChip::attenuations_derived.
void derive_attenuation(OpllChip& chip, OpllSlot& slot) {
  slot.attenuation =
      slot_attenuation(slot.eg_level, slot.level_offset, chip.am_level & slot.tremolo_mask);
  chip.attenuations_derived |= 1u << slot.number;
}

void derive_attenuations(OpllChip& chip) {
  for (OpllSlot& slot : chip.slots) derive_attenuation(chip, slot);
}

// A new tremolo depth changes only the attenuations of the slots that sound with tremolo.
void derive_tremolo_attenuations(OpllChip& chip) {
  for (OpllSlot& slot : chip.slots) {
    if (slot.tremolo_mask) derive_attenuation(chip, slot);
  }
}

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

void set_envelope_rate_shift(OpllSlot& slot, std::uint32_t shift) {
  slot.rate_shift = shift;
  slot.rate_mask = (1u << shift) - 1;
}

// A base rate of 0 stops the envelope and leaves the requests pending: the chip would commit
// them again every sample with the same outcome, until a register write or a state change
// alters what the commit reads (see OpllChip::commits_due).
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
      set_envelope_rate_shift(slot, 0);
      slot.rate_hi = 0;
      slot.rate_lo = 0;
      return;
    }
    slot.rate_hi =
        static_cast<std::uint8_t>(std::min(kMaxRate, base_rate + (slot.ksr_value >> 2)));
    slot.rate_lo = slot.ksr_value & 3;
    set_envelope_rate_shift(slot, envelope_rate_shift(slot));
  }
  slot.pending = 0;
}

// ---- Envelope pacing ----
//
// Most envelopes move only now and then: a paced rate steps at counters whose low rate_shift
// bits are clear, and an envelope at rate 0, or sustained or released to silence, does not
// move at all. Each slot's pace says which counters can move its envelope, and the chip keeps
// the slots of each pace together, so that a sample steps only the envelopes that can move.
// The pace is worked out again whenever what it depends on changes: at the slot's commits,
// which follow every change of state or rate and every register write, and when a held
// envelope reaches silence. A slot that commits, and every slot after register writes, also
// steps in the same sample whatever its pace, since a new state checks its end at once.

static_assert(kEnvelopePaceCount == kEgCounterBits + 1);

// The trailing zero bits of a counter, kEgCounterBits for counter 0.
std::uint32_t envelope_counter_pace(std::uint32_t counter) {
  return static_cast<std::uint32_t>(std::countr_zero(counter | (1u << kEgCounterBits)));
}

// Attack steps at counters that only the rate's bits from bit 2 on have to clear; they are not
// told apart by their trailing zero bits, so an attack is looked at every sample. A decay at
// rate 0 stays put: its last step found it short of the sustain level, and only its steps and
// commits change what that check reads.
std::uint8_t envelope_pace(const OpllSlot& slot) {
  switch (slot.eg_state) {
    case kAttack: return slot.rate_hi == 0 && slot.eg_level != 0 ? kEnvelopeAtRest : 0;
    case kSustain:
    case kRelease:
      if (slot.eg_level == kMaxEgLevel) return kEnvelopeAtRest;
      [[fallthrough]];
    default: return slot.rate_hi == 0 ? kEnvelopeAtRest : static_cast<std::uint8_t>(slot.rate_shift);
  }
}

// Entry t of paced_envelopes holds the slots whose pace is t or less.
void set_envelope_pace(OpllChip& chip, OpllSlot& slot, std::uint8_t pace) {
  slot.envelope_pace = pace;
  const std::uint32_t slot_bit = 1u << slot.number;
  for (std::uint32_t counter_pace = 0; counter_pace < kEnvelopePaceCount; ++counter_pace) {
    const std::uint32_t member = counter_pace >= pace ? slot_bit : 0;
    chip.paced_envelopes[counter_pace] = (chip.paced_envelopes[counter_pace] & ~slot_bit) | member;
  }
}

void derive_envelope_paces(OpllChip& chip) {
  for (OpllSlot& slot : chip.slots) set_envelope_pace(chip, slot, envelope_pace(slot));
}

// The slots whose envelope steps at `counter`.
std::uint32_t envelopes_to_step(const OpllChip& chip, std::uint32_t counter) {
  if (chip.test & kTestEnvelopeZero) return kAllSlots;
  return chip.paced_envelopes[envelope_counter_pace(counter)] | chip.envelopes_due;
}

// A slot's commit reads only the slot itself and its patch, which no other slot's envelope
// step changes, so the commits due can all run before the first envelope step. A commit may
// change the level offset.
void commit_due_updates(OpllChip& chip, const OpllTables& tables) {
  for (std::uint32_t due = chip.commits_due; due != 0; due &= due - 1) {
    OpllSlot& slot = chip.slots[std::countr_zero(due)];
    commit_pending_updates(tables, slot);
    derive_attenuation(chip, slot);
    set_envelope_pace(chip, slot, envelope_pace(slot));
  }
  chip.envelopes_due |= chip.commits_due;
  chip.commits_due = 0;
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

// The attenuation follows every change of the level.
void set_eg_level(OpllChip& chip, OpllSlot& slot, std::uint32_t eg_level) {
  slot.eg_level = eg_level;
  derive_attenuation(chip, slot);
}

void attack(OpllChip& chip, OpllSlot& slot, std::uint32_t counter) {
  if (slot.eg_level > 0 && slot.rate_hi > 0 && (counter & slot.rate_mask & ~3u) == 0) {
    const std::uint32_t step = attack_step(slot, counter);
    if (step > 0) set_eg_level(chip, slot, slot.eg_level - (slot.eg_level >> step) - 1);
  }
}

void decay(OpllChip& chip, OpllSlot& slot, std::uint32_t counter) {
  if (slot.rate_hi > 0 && (counter & slot.rate_mask) == 0) {
    set_eg_level(chip, slot, std::min(kMaxEgLevel, slot.eg_level + decay_step(slot, counter)));
  }
}

// A new state has a new base rate: the slot commits again before its next step.
void enter_envelope_state(OpllChip& chip, OpllSlot& slot, std::uint8_t state) {
  slot.eg_state = state;
  slot.pending |= kUpdateEnvelopeRate;
  chip.commits_due |= 1u << slot.number;
}

// A carrier clears its own phase and its modulator's; a rhythm single slot only its own. Slots
// that keep their phase (high hat, top cymbal) are left alone. The phases have already taken
// this sample's step: the slot's own phase is cleared before that step, so it ends at one
// step from 0, the modulator's after it, which leaves its phase index as it was.
void clear_phases_at_envelope_start(OpllChip& chip, OpllSlot& slot) {
  if (!slot.keep_phase) {
    chip.phase[slot.number] = chip.phase_step[slot.number] & kPhaseMask;
    chip.phase_index[slot.number] = chip.phase[slot.number] >> kPhaseIndexShift;
  }
  if (slot.type == kCarrierType) {
    const int modulator = slot.number - 1;
    if (!chip.slots[modulator].keep_phase) chip.phase[modulator] = 0;
  }
}

// The end of Damp: the attack begins, or at the highest attack rate the decay at full level.
void start_envelope(OpllChip& chip, OpllSlot& slot) {
  const std::uint32_t attack_rate = std::min(kMaxRate, slot.patch->ar + (slot.ksr_value >> 2));
  if (attack_rate == kMaxRate) {
    set_eg_level(chip, slot, 0);
    enter_envelope_state(chip, slot, kDecay);
  } else {
    enter_envelope_state(chip, slot, kAttack);
  }
  if (slot.type & kCarrierTypeBit) clear_phases_at_envelope_start(chip, slot);
}

// Sustain and Release last until the next key-on; only the level moves.
bool holds_its_state(std::uint8_t eg_state) {
  return eg_state == kSustain || eg_state == kRelease;
}

// The level moves first, then the state may change.
void step_envelope(OpllChip& chip, OpllSlot& slot, std::uint32_t counter) {
  if (holds_its_state(slot.eg_state)) {
    decay(chip, slot, counter);
    if (slot.eg_level == kMaxEgLevel) set_envelope_pace(chip, slot, kEnvelopeAtRest);
  } else if (slot.eg_state == kDecay) {
    decay(chip, slot, counter);
    if ((slot.eg_level >> kSustainLevelShift) == slot.patch->sl) {
      enter_envelope_state(chip, slot, kSustain);
    }
  } else if (slot.eg_state == kAttack) {
    attack(chip, slot, counter);
    if (slot.eg_level == 0) enter_envelope_state(chip, slot, kDecay);
  } else {  // Damp
    decay(chip, slot, counter);
    if (slot.eg_level >= kDampEndLevel && (counter & slot.rate_mask) == 0) start_envelope(chip, slot);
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

void step_phases(OpllChip& chip) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    chip.phase[slot] = (chip.phase[slot] + chip.phase_step[slot]) & kPhaseMask;
    chip.phase_index[slot] = chip.phase[slot] >> kPhaseIndexShift;
  }
}

// ---- Values the slots cache from their registers and patches ----

std::uint32_t all_ones_if(std::uint32_t flag) { return flag ? ~0u : 0u; }

void derive_phase_steps(OpllChip& chip, std::uint32_t vibrato_column) {
  for (const OpllSlot& slot : chip.slots) chip.phase_step[slot.number] = phase_step(slot, vibrato_column);
  chip.phase_step_column = vibrato_column;
}

// Rhythm single slots sound without tremolo whatever their patch.
bool sounds_with_tremolo(const OpllSlot& slot) {
  return slot.patch->am && !(slot.type & kSingleSlotTypeBit);
}

// After register writes everything the slots take from their patches, pitches and roles is
// derived anew, and every slot with requests pending commits once more, since what its
// commit reads may have changed.
void derive_settings(OpllChip& chip, std::uint32_t vibrato_column) {
  for (OpllSlot& slot : chip.slots) {
    const OpllPatch& patch = *slot.patch;
    slot.tremolo_mask = all_ones_if(sounds_with_tremolo(slot));
    slot.feedback_mask = all_ones_if(patch.fb);
    slot.feedback_shift = kFeedbackShiftBase - patch.fb;
    if (slot.pending) chip.commits_due |= 1u << slot.number;
  }
  derive_phase_steps(chip, vibrato_column);
  derive_attenuations(chip);
  derive_envelope_paces(chip);
  chip.envelopes_due = kAllSlots;
  chip.settings_changed = 0;
}

// Before the slots' steps: whatever register writes, the vibrato column or the tremolo depth
// changed since the last chip sample is derived anew.
void refresh_slot_caches(OpllChip& chip, bool tremolo_changed) {
  const std::uint32_t column = vibrato_column(chip);
  if (chip.settings_changed) {
    derive_settings(chip, column);
    return;
  }
  if (column != chip.phase_step_column) derive_phase_steps(chip, column);
  if (tremolo_changed) derive_tremolo_attenuations(chip);
}

// ---- Operators ----

// Shifts `output` into a modulator's output history, which its feedback reads, and returns it.
std::int32_t record_modulator_output(OpllSlot& modulator, std::int32_t output) {
  modulator.output[1] = modulator.output[0];
  modulator.output[0] = output;
  return output;
}

// A carrier keeps only its latest output: nothing reads an earlier one.
std::int32_t record_carrier_output(OpllSlot& carrier, std::int32_t output) {
  carrier.output[0] = output;
  return output;
}

std::int32_t modulator_output(const OpllTables& tables, OpllSlot& modulator, std::uint32_t phase_index) {
  const std::int32_t feedback =
      ((modulator.output[1] + modulator.output[0]) >> modulator.feedback_shift) &
      static_cast<std::int32_t>(modulator.feedback_mask);
  const std::uint32_t wave_index =
      (phase_index + static_cast<std::uint32_t>(feedback)) & kWaveIndexMask;
  return record_modulator_output(
      modulator, attenuated_output(tables, modulator.wave_table[wave_index], modulator.attenuation));
}

// The wave entry a carrier at `phase_index` reads under `modulation`, which enters with its
// lowest bit cleared.
std::uint16_t carrier_wave_entry(const OpllSlot& carrier, std::uint32_t phase_index,
                                 std::int32_t modulation) {
  const std::int32_t even_modulation = modulation & ~1;
  const std::uint32_t wave_index =
      (phase_index + static_cast<std::uint32_t>(even_modulation)) & kWaveIndexMask;
  return carrier.wave_table[wave_index];
}

bool silent(const OpllSlot& slot) { return slot.attenuation == kSilentAttenuation; }

// What a two-operator channel gives for its carrier output: an FM channel the output negated
// and halved, the bass drum the output unchanged.
std::int16_t fm_channel_output(std::int32_t carrier_output) {
  return static_cast<std::int16_t>((-carrier_output) >> 1);
}
std::int16_t bass_drum_output(std::int32_t carrier_output) {
  return static_cast<std::int16_t>(carrier_output);
}

// Rhythm single slots leave their output fields alone. The wave entry comes from `shared`,
// the attenuation from `own` (the same slot of the chip that takes the output).
std::int16_t single_slot_output(const OpllTables& tables, const OpllSlot& shared, const OpllSlot& own,
                                std::uint32_t wave_index) {
  return static_cast<std::int16_t>(attenuated_output(tables, shared.wave_table[wave_index], own.attenuation));
}

// ---- Slots, channels and rhythm voices ----

// Every phase steps before the first envelope: an envelope step reads no phase, and the only
// phases it writes (those its start clears) are set as if cleared in slot order. Only the
// envelopes that can move at this counter step (see envelopes_to_step). The test bits act on
// every slot: clearing all phases before the loop equals clearing each one just before its
// phase step, and zeroing all levels after it equals zeroing each one at the end of its
// envelope step, since no slot reads another's level or (before its own step) phase.
void step_slots(OpllChip& chip, std::uint32_t counter) {
  if (chip.test & kTestPhaseHold) {
    chip.phase.fill(0);
  }
  step_phases(chip);
  for (std::uint32_t due = envelopes_to_step(chip, counter); due != 0; due &= due - 1) {
    step_envelope(chip, chip.slots[std::countr_zero(due)], counter);
  }
  chip.envelopes_due = 0;
  if (chip.test & kTestEnvelopeZero) {
    for (OpllSlot& slot : chip.slots) slot.eg_level = 0;
    derive_attenuations(chip);
    derive_envelope_paces(chip);
  }
}

// A channel's carrier output, modulated by its modulator, goes to output `output` of the chip
// as `output_of` gives it; a follower's own carrier reads the same wave entry under its own
// attenuation. Both operators silent: each only records an output of 0, and so does the
// follower's carrier, whose level is the leader's.
// The outputs go to `out` and `follower_out`.
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_two_operator_channel_to(OpllChip& chip, OpllChip* follower, const OpllTables& tables, int channel,
                                    std::int16_t& out, std::int16_t& follower_out) {
  OpllSlot& modulator = chip.slots[modulator_slot(channel)];
  OpllSlot& carrier = chip.slots[carrier_slot(channel)];
  std::int32_t carrier_output = 0;
  std::int32_t follower_carrier_output = 0;
  if (silent(modulator) && silent(carrier)) {
    record_modulator_output(modulator, 0);
    record_carrier_output(carrier, 0);
    if constexpr (kWithFollower) record_carrier_output(follower->slots[carrier_slot(channel)], 0);
  } else {
    const std::int32_t modulation =
        modulator_output(tables, modulator, chip.phase_index[modulator_slot(channel)]);
    const std::uint16_t entry =
        carrier_wave_entry(carrier, chip.phase_index[carrier_slot(channel)], modulation);
    carrier_output =
        record_carrier_output(carrier, attenuated_output(tables, entry, carrier.attenuation));
    if constexpr (kWithFollower) {
      OpllSlot& own_carrier = follower->slots[carrier_slot(channel)];
      follower_carrier_output =
          record_carrier_output(own_carrier, attenuated_output(tables, entry, own_carrier.attenuation));
    }
  }
  out = output_of(carrier_output);
  if constexpr (kWithFollower) follower_out = output_of(follower_carrier_output);
}

template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_two_operator_channel(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                 int channel, int output) {
  std::int16_t unused_follower_out = 0;
  render_two_operator_channel_to<kWithFollower, output_of>(
      chip, follower, tables, channel, chip.channel_out[output],
      kWithFollower ? follower->channel_out[output] : unused_follower_out);
}

// The first kFmChannels channels as FM channels, unrolled.
template <bool kWithFollower, int kFmChannels>
void render_fm_channels(OpllChip& chip, OpllChip* follower, const OpllTables& tables) {
#pragma GCC unroll 9
  for (int channel = 0; channel < kFmChannels; ++channel) {
    render_two_operator_channel<kWithFollower, fm_channel_output>(chip, follower, tables, channel,
                                                                  channel);
  }
}

// The FM channels, and in rhythm mode the bass drum, of the chip and of its follower.
template <bool kWithFollower>
void render_two_operator_channels(OpllChip& chip, OpllChip* follower, const OpllTables& tables) {
  if (chip.rhythm) {
    render_fm_channels<kWithFollower, kBassDrumChannel>(chip, follower, tables);
    render_two_operator_channel<kWithFollower, bass_drum_output>(chip, follower, tables,
                                                                 kBassDrumChannel, kBassDrumOutput);
  } else {
    render_fm_channels<kWithFollower, kChannelCount>(chip, follower, tables);
  }
}

// What the rhythm single slots of `chip` give to the chip `target` (the chip itself, or its
// follower), whose attenuations they take. The high hat and the snare drum read `noise`, bit 0
// of the noise register after 14 steps of this sample.
struct RhythmSlotOutputs {
  std::int16_t high_hat;
  std::int16_t snare_drum;
  std::int16_t tom_tom;
  std::int16_t top_cymbal;
};

RhythmSlotOutputs rhythm_slot_outputs(const OpllChip& chip, const OpllChip& target, const OpllTables& tables,
                                      std::uint32_t noise) {
  const std::uint32_t snare_phase_high =
      (chip.phase_index[kSnareDrumSlot] & kSnarePhaseBit) ? 1 : 0;
  return {single_slot_output(tables, chip.slots[kHighHatSlot], target.slots[kHighHatSlot],
                             kHighHatWaveIndex[chip.short_noise][noise]),
          single_slot_output(tables, chip.slots[kSnareDrumSlot], target.slots[kSnareDrumSlot],
                             kSnareDrumWaveIndex[snare_phase_high][noise]),
          single_slot_output(tables, chip.slots[kTomTomSlot], target.slots[kTomTomSlot],
                             chip.phase_index[kTomTomSlot]),
          single_slot_output(tables, chip.slots[kTopCymbalSlot], target.slots[kTopCymbalSlot],
                             kTopCymbalWaveIndex[chip.short_noise])};
}

void render_rhythm_single_slots(const OpllChip& chip, OpllChip& target, const OpllTables& tables,
                                std::uint32_t noise) {
  const RhythmSlotOutputs outputs = rhythm_slot_outputs(chip, target, tables, noise);
  target.channel_out[kHighHatOutput] = outputs.high_hat;
  target.channel_out[kSnareDrumOutput] = outputs.snare_drum;
  target.channel_out[kTomTomOutput] = outputs.tom_tom;
  target.channel_out[kTopCymbalOutput] = outputs.top_cymbal;
}

// ---- A twin following its leader ----
//
// While two chips' states differ only in what the channel volumes set (each slot's volume,
// level offset and attenuation, the carriers' output histories, the outputs and the mix), the
// leader's envelopes, phases, LFOs, noise and modulators serve both: the follower only derives
// its own attenuations from the leader's levels, and its carrier and rhythm outputs are
// computed with the leader's from the same wave entries. No register is written meanwhile, so
// the follower's level offsets stand still.

// Only slots that take the channel volume (carrier type) have attenuations of their own; the
// others keep the leader's, which the follower takes when the two part. An attenuation changes
// only where the leader derived its own anew in this sample.
void derive_follower_attenuation(const OpllChip& leader, OpllChip& follower, int slot) {
  const OpllSlot& shared = leader.slots[slot];
  if (!(shared.type & kCarrierTypeBit)) return;
  OpllSlot& own = follower.slots[slot];
  own.attenuation = slot_attenuation(shared.eg_level, own.level_offset, leader.am_level & shared.tremolo_mask);
}

void derive_follower_attenuations(const OpllChip& leader, OpllChip& follower) {
  for (std::uint32_t derived = leader.attenuations_derived; derived != 0; derived &= derived - 1) {
    derive_follower_attenuation(leader, follower, std::countr_zero(derived));
  }
}

// One chip sample. An output of the mode not in force keeps its last value. Only the high hat
// and the snare drum read the noise register, so every two-operator channel can be computed
// before its steps. The short noise, read only by the rhythm voices, is left alone outside
// rhythm mode. A follower, when there is one, takes its outputs of the same sample; a chip
// alone runs without looking for one. Everything it calls is inlined into it: its calls
// would cost several percent of the chip's time.
template <bool kWithFollower>
[[gnu::flatten]] void run_chip_sample(OpllChip& chip, const OpllTables& tables, OpllChip* follower) {
  chip.attenuations_derived = 0;
  const bool tremolo_changed = step_lfos(chip);
  if (chip.rhythm) update_short_noise(chip);
  ++chip.eg_counter;
  refresh_slot_caches(chip, tremolo_changed);
  commit_due_updates(chip, tables);
  step_slots(chip, chip.eg_counter & kEgCounterMask);
  if constexpr (kWithFollower) derive_follower_attenuations(chip, *follower);
  render_two_operator_channels<kWithFollower>(chip, follower, tables);
  const std::uint32_t noise_after_span = advance_noise(chip.noise, kNoiseSpan);
  if (chip.rhythm) {
    const std::uint32_t noise_bit = bit(noise_after_span, kHighHatSnareNoiseBit);
    render_rhythm_single_slots(chip, chip, tables, noise_bit);
    if constexpr (kWithFollower) render_rhythm_single_slots(chip, *follower, tables, noise_bit);
  }
  chip.noise = advance_noise(noise_after_span, kNoiseSpan);
}

// Eight outputs side by side, added lane by lane with 16-bit wrapping.
constexpr int kOutputLanes = 8;
using OutputLanes = std::uint16_t __attribute__((vector_size(kOutputLanes * sizeof(std::uint16_t))));
static_assert(opll::kOutputEntryCount == 2 * kOutputLanes);

// The sum of the lanes, wrapping in 16 bits: halves folded onto each other three times.
std::uint16_t lane_sum(OutputLanes lanes) {
  lanes += __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7, 0, 1, 2, 3);
  lanes += __builtin_shufflevector(lanes, lanes, 2, 3, 0, 1, 6, 7, 4, 5);
  lanes += __builtin_shufflevector(lanes, lanes, 1, 0, 3, 2, 5, 4, 7, 6);
  return lanes[0];
}

// The sum of all fourteen outputs, wrapping in 16 bits: added in 16-bit lanes, the outputs
// and the two spare entries after them make two whole vectors. Muted outputs count as 0.
void mix_outputs(OpllChip& chip) {
  std::uint16_t sum = 0;
  if (chip.muted_outputs == 0) {
    OutputLanes low;
    OutputLanes high;
    std::memcpy(&low, &chip.channel_out[0], sizeof low);
    std::memcpy(&high, &chip.channel_out[kOutputLanes], sizeof high);
    sum = lane_sum(low + high);
  } else {
    for (int output = 0; output < kOutputCount; ++output) {
      if (!bit(chip.muted_outputs, output)) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(chip.channel_out[output]));
      }
    }
  }
  chip.mix_out = static_cast<std::int16_t>(sum);
}

// ---- Twins: whether they may share, and parting them ----

// A slot's patch as an instrument half of its own chip, or the chip-independent all-zero patch.
bool same_patch(const OpllChip& a, const OpllSlot& x, const OpllChip& b, const OpllSlot& y) {
  const auto half_of = [](const OpllChip& chip, const OpllSlot& slot) -> std::ptrdiff_t {
    const std::ptrdiff_t half = slot.patch - chip.patches.data();
    return half >= 0 && half < kPatchHalfCount ? half : -1;
  };
  const std::ptrdiff_t half = half_of(a, x);
  return half == half_of(b, y) && (half >= 0 || x.patch == y.patch);
}

// What of a slot the volumes cannot change. A modulator's level offset and attenuation (from
// its total level) feed its carrier, so they count too.
auto shared_slot_fields(const OpllSlot& slot) {
  return std::tie(slot.number, slot.type, slot.wave_table, slot.keep_phase,
                  slot.block_fnum, slot.fnum, slot.block, slot.eg_state, slot.key_on, slot.sustain_on,
                  slot.ksr_value, slot.rate_hi, slot.rate_lo, slot.rate_shift, slot.eg_level, slot.pending,
                  slot.tremolo_mask, slot.feedback_mask, slot.feedback_shift, slot.rate_mask,
                  slot.envelope_pace);
}

// Slots at carrier places keep output histories of their own; the others share the leader's.
bool slot_is_carrier(int slot) { return slot % 2 == 1; }

bool shared_slot_state_equal(const OpllChip& a, const OpllSlot& x, const OpllChip& b, const OpllSlot& y) {
  if (!same_patch(a, x, b, y) || shared_slot_fields(x) != shared_slot_fields(y)) return false;
  if (!slot_is_carrier(x.number) && x.output != y.output) return false;
  if (x.type & kCarrierTypeBit) return true;
  return x.level_offset == y.level_offset && x.attenuation == y.attenuation;
}

auto shared_chip_fields(const OpllChip& chip) {
  return std::tie(chip.clock, chip.rate, chip.output_rate, chip.chip_rate, chip.rate_acc, chip.test,
                  chip.key_bits, chip.rhythm, chip.eg_counter, chip.pm_phase, chip.am_phase, chip.am_level,
                  chip.noise, chip.short_noise, chip.channel_patch, chip.settings_changed,
                  chip.phase_step_column, chip.commits_due, chip.paced_envelopes, chip.envelopes_due,
                  chip.phase, chip.phase_index, chip.phase_step);
}

bool patches_equal(const OpllChip& a, const OpllChip& b) {
  for (int half = 0; half < kPatchHalfCount; ++half) {
    const auto fields = [](const OpllPatch& patch) {
      return std::tie(patch.tl, patch.fb, patch.eg_type, patch.mult, patch.ar, patch.dr, patch.sl, patch.rr,
                      patch.ksr, patch.ksl, patch.am, patch.vib, patch.wave);
    };
    if (fields(a.patches[half]) != fields(b.patches[half])) return false;
  }
  return true;
}

// Two chips may run as twins when everything but what the volumes set is equal, and no
// register write waits to be taken into the slots.
bool may_run_as_twins(const OpllChip& a, const OpllChip& b) {
  if (a.settings_changed || b.settings_changed) return false;
  if (shared_chip_fields(a) != shared_chip_fields(b) || !patches_equal(a, b)) return false;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!shared_slot_state_equal(a, a.slots[slot], b, b.slots[slot])) return false;
  }
  return true;
}

void link_twins(OpllChip& leader, OpllChip& follower) {
  leader.twin = &follower;
  follower.twin = &leader;
  leader.leads_twin = 1;
  follower.leads_twin = 0;
}

// The follower takes the leader's state but for what is its own.
void bring_follower_up_to_date(const OpllChip& leader, OpllChip& follower) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    OpllSlot& own = follower.slots[slot];
    const OpllSlot kept = own;
    own = leader.slots[slot];
    own.patch = kept.patch;
    own.volume = kept.volume;
    own.level_offset = kept.level_offset;
    if (own.type & kCarrierTypeBit) own.attenuation = kept.attenuation;
    if (slot_is_carrier(slot)) own.output = kept.output;
  }
  follower.rate_acc = leader.rate_acc;
  follower.eg_counter = leader.eg_counter;
  follower.pm_phase = leader.pm_phase;
  follower.am_phase = leader.am_phase;
  follower.am_level = leader.am_level;
  follower.noise = leader.noise;
  follower.short_noise = leader.short_noise;
  follower.settings_changed = leader.settings_changed;
  follower.phase_step_column = leader.phase_step_column;
  follower.commits_due = leader.commits_due;
  follower.paced_envelopes = leader.paced_envelopes;
  follower.phase = leader.phase;
  follower.phase_index = leader.phase_index;
  follower.phase_step = leader.phase_step;
  follower.envelopes_due = leader.envelopes_due;
}

// One request: as many chip samples as the time accumulator allows (see calc). Only the last
// sample's mix is heard, so the outputs are mixed once, after it; a request without a chip
// sample repeats the last mix.
std::int16_t run_request_alone(OpllChip& chip, const OpllTables& tables) {
  bool sampled = false;
  while (chip.chip_rate > chip.rate_acc) {
    chip.rate_acc += chip.output_rate;
    run_chip_sample<false>(chip, tables, nullptr);
    sampled = true;
  }
  chip.rate_acc -= chip.chip_rate;
  if (sampled) mix_outputs(chip);
  return chip.mix_out;
}

void run_request_as_twins(OpllChip& leader, OpllChip& follower, const OpllTables& tables) {
  bool sampled = false;
  while (leader.chip_rate > leader.rate_acc) {
    leader.rate_acc += leader.output_rate;
    run_chip_sample<true>(leader, tables, &follower);
    sampled = true;
  }
  leader.rate_acc -= leader.chip_rate;
  if (sampled) {
    mix_outputs(leader);
    mix_outputs(follower);
  }
}

// ---- Blocks rendered channel by channel ----
//
// No register is written within a block. Once no write waits (and while no test bit is set)
// a channel's slots meet the rest of the chip only through the chip-wide generators (LFOs,
// envelope counter, noise), and the rhythm single slots also through each other's phases. So
// a stretch of the block's requests is rendered in three passes: the generators through every
// chip sample of the stretch; each two-operator channel, and the four rhythm single slots
// together, through all of those chip samples, into outputs per chip sample; then the mixes
// of the chip samples that end a request. Within a slot the work is the per-sample path's, in
// its order; of the chip-wide slot bit sets (commits and envelopes due, paced envelopes,
// attenuations derived) each slot reads and writes only its own bit.

constexpr int kStretchLength = 512;  // the most chip samples, and requests, of a stretch

struct Stretch {
  int requests;
  int chip_samples;
  // The chip sample whose mix each request gives, or -1 when it runs none.
  std::array<std::int16_t, kStretchLength> mixed_sample;
  // The generators in each chip sample.
  std::array<std::uint32_t, kStretchLength> counter;      // the envelope counter's pacing bits
  std::array<std::uint8_t, kStretchLength> counter_pace;  // their trailing zero bits
  std::array<std::uint8_t, kStretchLength> am_level;
  std::array<std::uint8_t, kStretchLength> tremolo_changed;
  std::array<std::uint8_t, kStretchLength> vibrato_column;
  std::array<std::uint8_t, kStretchLength> column_changed;
  std::array<std::uint8_t, kStretchLength> noise_bit;  // read by the high hat and the snare drum
  // The first chip sample from each one on where the tremolo depth or the vibrato column
  // changes, or chip_samples.
  std::array<std::int16_t, kStretchLength> next_generator_change;
};

using StretchOutputs = std::array<std::array<std::int16_t, kStretchLength>, kOutputCount>;

// Takes up to `requests` requests into the stretch while their chip samples fit, advancing
// the time accumulator as run_request_alone does. A stretch takes no request whose chip
// samples alone would not fit.
void plan_stretch(OpllChip& chip, Stretch& stretch, int requests) {
  stretch.requests = 0;
  stretch.chip_samples = 0;
  const int most_requests = std::min(requests, kStretchLength);
  while (stretch.requests < most_requests) {
    double rate_acc = chip.rate_acc;
    int samples = 0;
    while (chip.chip_rate > rate_acc && stretch.chip_samples + samples < kStretchLength + 1) {
      rate_acc += chip.output_rate;
      ++samples;
    }
    if (stretch.chip_samples + samples > kStretchLength) return;
    chip.rate_acc = rate_acc - chip.chip_rate;
    stretch.chip_samples += samples;
    stretch.mixed_sample[stretch.requests++] = static_cast<std::int16_t>(samples > 0 ? stretch.chip_samples - 1 : -1);
  }
}

// The chip-wide generators through the stretch; the chip ends with their state after it.
void run_generators(OpllChip& chip, Stretch& stretch) {
  std::uint32_t column = chip.phase_step_column;
  for (int sample = 0; sample < stretch.chip_samples; ++sample) {
    stretch.tremolo_changed[sample] = step_lfos(chip);
    stretch.am_level[sample] = chip.am_level;
    const std::uint32_t new_column = vibrato_column(chip);
    stretch.column_changed[sample] = new_column != column;
    stretch.vibrato_column[sample] = static_cast<std::uint8_t>(new_column);
    column = new_column;
    ++chip.eg_counter;
    const std::uint32_t counter = chip.eg_counter & kEgCounterMask;
    stretch.counter[sample] = counter;
    stretch.counter_pace[sample] = static_cast<std::uint8_t>(envelope_counter_pace(counter));
    const std::uint32_t noise_after_span = advance_noise(chip.noise, kNoiseSpan);
    stretch.noise_bit[sample] = static_cast<std::uint8_t>(bit(noise_after_span, kHighHatSnareNoiseBit));
    chip.noise = advance_noise(noise_after_span, kNoiseSpan);
  }
  chip.phase_step_column = column;
  int next_change = stretch.chip_samples;
  for (int sample = stretch.chip_samples - 1; sample >= 0; --sample) {
    if (stretch.tremolo_changed[sample] || stretch.column_changed[sample]) next_change = sample;
    stretch.next_generator_change[sample] = static_cast<std::int16_t>(next_change);
  }
}

// A slot's work in a chip sample before the phases step: what a new tremolo depth, a new
// vibrato column and a due commit change. The chip's am_level is that of the chip sample.
void refresh_slot(OpllChip& chip, const OpllTables& tables, OpllSlot& slot, const Stretch& stretch, int sample) {
  const std::uint32_t slot_bit = 1u << slot.number;
  chip.attenuations_derived &= ~slot_bit;
  if (stretch.tremolo_changed[sample] && slot.tremolo_mask) derive_attenuation(chip, slot);
  if (stretch.column_changed[sample]) {
    chip.phase_step[slot.number] = phase_step(slot, stretch.vibrato_column[sample]);
  }
  if (chip.commits_due & slot_bit) {
    commit_pending_updates(tables, slot);
    derive_attenuation(chip, slot);
    set_envelope_pace(chip, slot, envelope_pace(slot));
    chip.envelopes_due |= slot_bit;
    chip.commits_due &= ~slot_bit;
  }
}

void step_slot_phase(OpllChip& chip, int slot) {
  chip.phase[slot] = (chip.phase[slot] + chip.phase_step[slot]) & kPhaseMask;
  chip.phase_index[slot] = chip.phase[slot] >> kPhaseIndexShift;
}

// The slot's envelope steps when its pace allows at this counter, or when it is due.
void step_slot_envelope(OpllChip& chip, OpllSlot& slot, const Stretch& stretch, int sample) {
  const std::uint32_t slot_bit = 1u << slot.number;
  if (slot.envelope_pace <= stretch.counter_pace[sample] || (chip.envelopes_due & slot_bit)) {
    step_envelope(chip, slot, stretch.counter[sample]);
  }
  chip.envelopes_due &= ~slot_bit;
}

template <bool kWithFollower>
void follow_attenuation(const OpllChip& chip, OpllChip* follower, int slot) {
  if constexpr (kWithFollower) {
    if (bit(chip.attenuations_derived, slot)) derive_follower_attenuation(chip, *follower, slot);
  }
}

// Whether the slot's next chip sample must be taken on its own, as the per-sample path takes
// it: a commit or an envelope step is due, or a Damp may start the envelope, which clears
// phases.
bool needs_own_sample(const OpllChip& chip, const OpllSlot& slot) {
  return bit(chip.commits_due | chip.envelopes_due, slot.number) || slot.eg_state == kDamp;
}

// A slot's phase after `steps` more steps of `step`: the phase wraps in 19 bits, a divisor of
// the 32 bits the product wraps in.
std::uint32_t phase_after_steps(std::uint32_t phase, std::uint32_t step, int steps) {
  return (phase + static_cast<std::uint32_t>(steps) * step) & kPhaseMask;
}

// ---- Runs ----
//
// A run is a span of chip samples in which the tremolo depth and the vibrato column hold and
// a group of slots (a channel's two, or the four rhythm single slots) needs no chip sample on
// its own. The slots' envelopes step first, through the whole run, at the counters their
// paces allow; the run ends after the first step that changes a slot's pace or state. Their
// attenuations then hold between the steps, and the phases and outputs go through the run in
// tight loops, one span of steady attenuations at a time.

// An attenuation a slot takes from a chip sample of a run on, and its follower's.
struct AttenuationChange {
  int sample;
  std::uint32_t attenuation;
  std::uint32_t follower_attenuation;
};

// A slot's attenuations through a run: those before it, then the changes.
struct RunAttenuations {
  std::uint32_t first;
  std::uint32_t follower_first;
  int changes;
  std::array<AttenuationChange, kStretchLength> change;
};

// Steps the envelopes of `slots` from chip sample `begin` on, up to `end` at most, and
// returns where the run ends. Only the slots whose pace allows step at a counter, as in
// step_slots; attenuations derived in the run's last chip sample stay noted.
template <bool kWithFollower, std::size_t kSlots>
int step_run_envelopes(OpllChip& chip, OpllChip* follower, const Stretch& stretch, const std::array<int, kSlots>& slots,
                       int begin, int end, std::array<RunAttenuations, kSlots>& attenuations) {
  std::array<std::uint8_t, kSlots> paces;
  std::uint32_t slot_bits = 0;
  std::uint32_t pace = kEnvelopeAtRest;
  for (std::size_t index = 0; index < kSlots; ++index) {
    const OpllSlot& slot = chip.slots[slots[index]];
    attenuations[index].first = slot.attenuation;
    attenuations[index].follower_first = kWithFollower ? follower->slots[slots[index]].attenuation : 0;
    attenuations[index].changes = 0;
    paces[index] = slot.envelope_pace;
    pace = std::min<std::uint32_t>(pace, paces[index]);
    slot_bits |= 1u << slots[index];
  }
  chip.attenuations_derived &= ~slot_bits;
  if (pace == kEnvelopeAtRest) return end;
  const int stride = 1 << pace;
  const int first_step = begin + static_cast<int>((0u - stretch.counter[begin]) & static_cast<std::uint32_t>(stride - 1));
  for (int sample = first_step; sample < end; sample += stride) {
    chip.am_level = stretch.am_level[sample];
    chip.attenuations_derived &= ~slot_bits;
    bool run_ends = false;
    for (std::size_t index = 0; index < kSlots; ++index) {
      OpllSlot& slot = chip.slots[slots[index]];
      if (paces[index] > stretch.counter_pace[sample]) continue;
      step_envelope(chip, slot, stretch.counter[sample]);
      if (bit(chip.attenuations_derived, slot.number)) {
        follow_attenuation<kWithFollower>(chip, follower, slot.number);
        RunAttenuations& own = attenuations[index];
        own.change[own.changes++] = {sample, slot.attenuation,
                                     kWithFollower ? follower->slots[slot.number].attenuation : 0};
      }
      run_ends |= slot.envelope_pace != paces[index] || bit(chip.commits_due, slot.number);
    }
    if (run_ends) return sample + 1;
  }
  // Derived in an earlier chip sample than the run's last: not noted.
  if (first_step >= end || (end - 1 - first_step) % stride != 0) chip.attenuations_derived &= ~slot_bits;
  return end;
}

// Calls span(from, to, attenuation, follower attenuation) for each span of `begin`..`end`
// with steady attenuations.
template <typename Span>
void for_each_steady_span(const RunAttenuations& attenuations, int begin, int end, Span span) {
  int from = begin;
  std::uint32_t attenuation = attenuations.first;
  std::uint32_t follower_attenuation = attenuations.follower_first;
  for (int index = 0; index < attenuations.changes; ++index) {
    const AttenuationChange& change = attenuations.change[index];
    if (change.sample > from) span(from, change.sample, attenuation, follower_attenuation);
    from = change.sample;
    attenuation = change.attenuation;
    follower_attenuation = change.follower_attenuation;
  }
  if (end > from) span(from, end, attenuation, follower_attenuation);
}

// The log_to_output table moved by an attenuation: entry e is the output for wave entry e.
const std::int16_t* output_table_at(const OpllTables& tables, std::uint32_t attenuation) {
  return tables.log_to_output.data() + attenuation;
}

// Within a run a phase is kept without its 19-bit mask: it wraps in 32 bits, a multiple of 19,
// and its wave index is taken with the wave index mask. It is masked when the run ends.
struct ModulatorRunState {
  std::uint32_t phase;
  std::int32_t latest;
  std::int32_t previous;
};

// A modulator's outputs through `count` chip samples of steady attenuation into
// `modulation`, its phase stepped first in each. Kept out of line, as is run_carrier, so that
// its loop has the registers to itself.
template <bool kWithFeedback>
[[gnu::noinline]] void run_modulator(const std::int16_t* output_table, const OpllSlot& modulator, std::uint32_t step,
                                     ModulatorRunState& state, std::int16_t* modulation, int count) {
  const std::uint16_t* const wave = modulator.wave_table;
  const std::uint32_t feedback_shift = modulator.feedback_shift;
  std::uint32_t phase = state.phase;
  std::int32_t latest = state.latest;
  std::int32_t previous = state.previous;
  for (int sample = 0; sample < count; ++sample) {
    phase += step;
    std::uint32_t index = phase >> kPhaseIndexShift;
    if constexpr (kWithFeedback) index += static_cast<std::uint32_t>((previous + latest) >> feedback_shift);
    previous = latest;
    latest = output_table[wave[index & kWaveIndexMask]];
    modulation[sample] = static_cast<std::int16_t>(latest);
  }
  state = {phase, latest, previous};
}

struct CarrierRunState {
  std::uint32_t phase;
  std::int32_t output;
  std::int32_t follower_output;
};

// A carrier's outputs through `count` chip samples of steady attenuation under `modulation`,
// and its follower's from the same wave entries, as they are: the channel's output follows.
template <bool kWithFollower>
[[gnu::noinline]] void run_carrier(const std::int16_t* output_table, const std::int16_t* follower_table,
                                   const std::uint16_t* wave, std::uint32_t step, CarrierRunState& state,
                                   const std::int16_t* modulation, std::int16_t* outputs,
                                   std::int16_t* follower_outputs, int count) {
  CarrierRunState end = state;
  for (int sample = 0; sample < count; ++sample) {
    end.phase += step;
    const std::int32_t even_modulation = modulation[sample] & ~1;
    const std::uint16_t entry =
        wave[((end.phase >> kPhaseIndexShift) + static_cast<std::uint32_t>(even_modulation)) & kWaveIndexMask];
    end.output = output_table[entry];
    outputs[sample] = static_cast<std::int16_t>(end.output);
    if constexpr (kWithFollower) {
      end.follower_output = follower_table[entry];
      follower_outputs[sample] = static_cast<std::int16_t>(end.follower_output);
    }
  }
  state = end;
}

// The channel's outputs for the carrier outputs stored in [begin, end).
template <std::int16_t (*output_of)(std::int32_t)>
void carrier_outputs_to_channel_outputs(std::int16_t* outputs, int begin, int end) {
  for (int sample = begin; sample < end; ++sample) outputs[sample] = output_of(outputs[sample]);
}

// One chip sample of a two-operator channel, slot by slot as the per-sample path takes it.
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_channel_sample(OpllChip& chip, OpllChip* follower, const OpllTables& tables, const Stretch& stretch,
                           int channel, int sample, std::int16_t& output, std::int16_t& follower_output) {
  OpllSlot& modulator = chip.slots[modulator_slot(channel)];
  OpllSlot& carrier = chip.slots[carrier_slot(channel)];
  chip.am_level = stretch.am_level[sample];
  refresh_slot(chip, tables, modulator, stretch, sample);
  refresh_slot(chip, tables, carrier, stretch, sample);
  step_slot_phase(chip, modulator_slot(channel));
  step_slot_phase(chip, carrier_slot(channel));
  step_slot_envelope(chip, modulator, stretch, sample);
  step_slot_envelope(chip, carrier, stretch, sample);
  follow_attenuation<kWithFollower>(chip, follower, modulator_slot(channel));
  follow_attenuation<kWithFollower>(chip, follower, carrier_slot(channel));
  render_two_operator_channel_to<kWithFollower, output_of>(chip, follower, tables, channel, output,
                                                           follower_output);
}

// Both operators silent throughout the run: every output is 0 and the phases move in one
// step.
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_silent_channel_run(OpllChip& chip, OpllChip* follower, int channel, int begin, int end,
                               std::int16_t* outputs, std::int16_t* follower_outputs) {
  const int steps = end - begin;
  for (const int slot : {modulator_slot(channel), carrier_slot(channel)}) {
    chip.phase[slot] = phase_after_steps(chip.phase[slot], chip.phase_step[slot], steps);
    chip.phase_index[slot] = chip.phase[slot] >> kPhaseIndexShift;
  }
  const std::int16_t silence = output_of(0);
  std::fill(outputs + begin, outputs + end, silence);
  OpllSlot& modulator = chip.slots[modulator_slot(channel)];
  modulator.output = {0, steps > 1 ? 0 : modulator.output[0]};
  chip.slots[carrier_slot(channel)].output[0] = 0;
  if constexpr (kWithFollower) {
    std::fill(follower_outputs + begin, follower_outputs + end, silence);
    follower->slots[carrier_slot(channel)].output[0] = 0;
  }
}

// A run of a two-operator channel from `begin` up to `end` at most; returns where it ended.
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
int render_channel_run(OpllChip& chip, OpllChip* follower, const OpllTables& tables, const Stretch& stretch,
                       int channel, int begin, int end, std::int16_t* outputs, std::int16_t* follower_outputs) {
  const std::array<int, 2> slots = {modulator_slot(channel), carrier_slot(channel)};
  std::array<RunAttenuations, 2> attenuations;
  end = step_run_envelopes<kWithFollower>(chip, follower, stretch, slots, begin, end, attenuations);
  const RunAttenuations& modulator_attenuations = attenuations[0];
  const RunAttenuations& carrier_attenuations = attenuations[1];
  if (modulator_attenuations.changes == 0 && carrier_attenuations.changes == 0 &&
      modulator_attenuations.first == kSilentAttenuation && carrier_attenuations.first == kSilentAttenuation) {
    render_silent_channel_run<kWithFollower, output_of>(chip, follower, channel, begin, end, outputs,
                                                        follower_outputs);
    return end;
  }
  OpllSlot& modulator = chip.slots[slots[0]];
  OpllSlot& carrier = chip.slots[slots[1]];
  std::array<std::int16_t, kStretchLength> modulation;
  ModulatorRunState modulator_state{chip.phase[slots[0]], modulator.output[0], modulator.output[1]};
  for_each_steady_span(modulator_attenuations, begin, end,
                       [&](int from, int to, std::uint32_t attenuation, std::uint32_t) {
                         const auto run = modulator.feedback_mask ? run_modulator<true> : run_modulator<false>;
                         run(output_table_at(tables, attenuation), modulator, chip.phase_step[slots[0]],
                             modulator_state, modulation.data() + (from - begin), to - from);
                       });
  CarrierRunState carrier_state{chip.phase[slots[1]], carrier.output[0],
                                kWithFollower ? follower->slots[slots[1]].output[0] : 0};
  for_each_steady_span(carrier_attenuations, begin, end,
                       [&](int from, int to, std::uint32_t attenuation, std::uint32_t follower_attenuation) {
                         run_carrier<kWithFollower>(
                             output_table_at(tables, attenuation),
                             kWithFollower ? output_table_at(tables, follower_attenuation) : nullptr,
                             carrier.wave_table, chip.phase_step[slots[1]], carrier_state,
                             modulation.data() + (from - begin), outputs + from,
                             kWithFollower ? follower_outputs + from : nullptr, to - from);
                       });
  carrier_outputs_to_channel_outputs<output_of>(outputs, begin, end);
  if constexpr (kWithFollower) carrier_outputs_to_channel_outputs<output_of>(follower_outputs, begin, end);
  modulator.output = {modulator_state.latest, modulator_state.previous};
  carrier.output[0] = carrier_state.output;
  if constexpr (kWithFollower) follower->slots[slots[1]].output[0] = carrier_state.follower_output;
  chip.phase[slots[0]] = modulator_state.phase & kPhaseMask;
  chip.phase_index[slots[0]] = chip.phase[slots[0]] >> kPhaseIndexShift;
  chip.phase[slots[1]] = carrier_state.phase & kPhaseMask;
  chip.phase_index[slots[1]] = chip.phase[slots[1]] >> kPhaseIndexShift;
  return end;
}

// One two-operator channel through the stretch: its outputs (and its follower's) per chip
// sample. Runs alternate with single chip samples taken as the per-sample path takes them.
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_channel_stretch(OpllChip& chip, OpllChip* follower, const OpllTables& tables, const Stretch& stretch,
                            int channel, std::int16_t* outputs, std::int16_t* follower_outputs) {
  std::int16_t unused_follower_output = 0;
  int sample = 0;
  while (sample < stretch.chip_samples) {
    const bool own_sample = needs_own_sample(chip, chip.slots[modulator_slot(channel)]) ||
                            needs_own_sample(chip, chip.slots[carrier_slot(channel)]);
    const int run_end = own_sample ? sample : stretch.next_generator_change[sample];
    if (run_end > sample) {
      sample = render_channel_run<kWithFollower, output_of>(chip, follower, tables, stretch, channel, sample, run_end,
                                                            outputs, follower_outputs);
      continue;
    }
    render_channel_sample<kWithFollower, output_of>(
        chip, follower, tables, stretch, channel, sample, outputs[sample],
        kWithFollower ? follower_outputs[sample] : unused_follower_output);
    ++sample;
  }
}

constexpr std::array<int, 4> kRhythmSingleSlots = {kHighHatSlot, kSnareDrumSlot, kTomTomSlot, kTopCymbalSlot};

void store_rhythm_slot_outputs(const RhythmSlotOutputs& rhythm, StretchOutputs& outputs, int sample) {
  outputs[kHighHatOutput][sample] = rhythm.high_hat;
  outputs[kSnareDrumOutput][sample] = rhythm.snare_drum;
  outputs[kTomTomOutput][sample] = rhythm.tom_tom;
  outputs[kTopCymbalOutput][sample] = rhythm.top_cymbal;
}

// One chip sample of the four rhythm single slots, as the per-sample path takes it: the short
// noise reads the high-hat and cymbal phases of the chip sample before.
template <bool kWithFollower>
void render_rhythm_single_slots_sample(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                       const Stretch& stretch, int sample, StretchOutputs& outputs,
                                       StretchOutputs* follower_outputs) {
  chip.am_level = stretch.am_level[sample];
  update_short_noise(chip);
  for (int slot : kRhythmSingleSlots) refresh_slot(chip, tables, chip.slots[slot], stretch, sample);
  for (int slot : kRhythmSingleSlots) step_slot_phase(chip, slot);
  for (int slot : kRhythmSingleSlots) step_slot_envelope(chip, chip.slots[slot], stretch, sample);
  const std::uint32_t noise = stretch.noise_bit[sample];
  store_rhythm_slot_outputs(rhythm_slot_outputs(chip, chip, tables, noise), outputs, sample);
  if constexpr (kWithFollower) {
    for (int slot : kRhythmSingleSlots) follow_attenuation<true>(chip, follower, slot);
    store_rhythm_slot_outputs(rhythm_slot_outputs(chip, *follower, tables, noise), *follower_outputs, sample);
  }
}

// The wave entries the rhythm single slots read in one chip sample, from their phases.
struct RhythmWaveEntries {
  std::uint16_t high_hat;
  std::uint16_t snare_drum;
  std::uint16_t tom_tom;
  std::uint16_t top_cymbal;
};

// The rhythm single slots' phases, and the short noise, through a run.
struct RhythmRunState {
  std::array<std::uint32_t, kRhythmSingleSlots.size()> phase;
  std::uint8_t short_noise;
};

// The four outputs of a chip for these wave entries, each under the table of its attenuation.
RhythmSlotOutputs rhythm_outputs_of(const RhythmWaveEntries& entries,
                                    const std::array<const std::int16_t*, kRhythmSingleSlots.size()>& tables) {
  return {tables[0][entries.high_hat], tables[1][entries.snare_drum], tables[2][entries.tom_tom],
          tables[3][entries.top_cymbal]};
}

// The rhythm single slots through chip samples [begin, end) of steady attenuations.
template <bool kWithFollower>
[[gnu::noinline]] void run_rhythm_single_slots(
    const OpllChip& chip, const Stretch& stretch, RhythmRunState& state,
    const std::array<const std::int16_t*, kRhythmSingleSlots.size()>& output_tables,
    const std::array<const std::int16_t*, kRhythmSingleSlots.size()>& follower_output_tables, int begin, int end,
    StretchOutputs& outputs, StretchOutputs* follower_outputs) {
  const std::uint16_t* const high_hat_wave = chip.slots[kHighHatSlot].wave_table;
  const std::uint16_t* const snare_wave = chip.slots[kSnareDrumSlot].wave_table;
  const std::uint16_t* const tom_tom_wave = chip.slots[kTomTomSlot].wave_table;
  const std::uint16_t* const cymbal_wave = chip.slots[kTopCymbalSlot].wave_table;
  std::array<std::uint32_t, kRhythmSingleSlots.size()> steps;
  for (std::size_t voice = 0; voice < kRhythmSingleSlots.size(); ++voice) {
    steps[voice] = chip.phase_step[kRhythmSingleSlots[voice]];
  }
  std::array<std::uint32_t, kRhythmSingleSlots.size()> phases = state.phase;
  std::uint8_t short_noise = state.short_noise;
  for (int sample = begin; sample < end; ++sample) {
    short_noise = short_noise_of(phases[0] >> kPhaseIndexShift, phases[3] >> kPhaseIndexShift);
    for (std::size_t voice = 0; voice < phases.size(); ++voice) {
      phases[voice] = (phases[voice] + steps[voice]) & kPhaseMask;
    }
    const std::uint32_t noise = stretch.noise_bit[sample];
    const std::uint32_t snare_phase_high = ((phases[1] >> kPhaseIndexShift) & kSnarePhaseBit) ? 1 : 0;
    const RhythmWaveEntries entries = {high_hat_wave[kHighHatWaveIndex[short_noise][noise]],
                                       snare_wave[kSnareDrumWaveIndex[snare_phase_high][noise]],
                                       tom_tom_wave[phases[2] >> kPhaseIndexShift],
                                       cymbal_wave[kTopCymbalWaveIndex[short_noise]]};
    store_rhythm_slot_outputs(rhythm_outputs_of(entries, output_tables), outputs, sample);
    if constexpr (kWithFollower) {
      store_rhythm_slot_outputs(rhythm_outputs_of(entries, follower_output_tables), *follower_outputs, sample);
    }
  }
  state.phase = phases;
  state.short_noise = short_noise;
}

// A run of the rhythm single slots from `begin` up to `end` at most; returns where it ended.
// The attenuations of all four are steady between the samples where one of them changes.
template <bool kWithFollower>
int render_rhythm_single_slots_run(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                   const Stretch& stretch, int begin, int end, StretchOutputs& outputs,
                                   StretchOutputs* follower_outputs) {
  std::array<RunAttenuations, kRhythmSingleSlots.size()> attenuations;
  end = step_run_envelopes<kWithFollower>(chip, follower, stretch, kRhythmSingleSlots, begin, end, attenuations);
  // In rhythm mode no slot clears the high-hat or cymbal phase apart from its index, so the
  // short noise may be read from the phases.
  RhythmRunState state{{}, chip.short_noise};
  std::array<const std::int16_t*, kRhythmSingleSlots.size()> output_tables;
  std::array<const std::int16_t*, kRhythmSingleSlots.size()> follower_output_tables;
  std::array<int, kRhythmSingleSlots.size()> next_change{};
  for (std::size_t voice = 0; voice < kRhythmSingleSlots.size(); ++voice) {
    state.phase[voice] = chip.phase[kRhythmSingleSlots[voice]];
    output_tables[voice] = output_table_at(tables, attenuations[voice].first);
    follower_output_tables[voice] = output_table_at(tables, attenuations[voice].follower_first);
  }
  int from = begin;
  while (from < end) {
    int to = end;
    for (std::size_t voice = 0; voice < kRhythmSingleSlots.size(); ++voice) {
      const RunAttenuations& own = attenuations[voice];
      if (next_change[voice] < own.changes) to = std::min(to, own.change[next_change[voice]].sample);
    }
    if (to > from) {
      run_rhythm_single_slots<kWithFollower>(chip, stretch, state, output_tables, follower_output_tables, from, to,
                                             outputs, follower_outputs);
    }
    for (std::size_t voice = 0; voice < kRhythmSingleSlots.size(); ++voice) {
      const RunAttenuations& own = attenuations[voice];
      if (next_change[voice] < own.changes && own.change[next_change[voice]].sample == to) {
        output_tables[voice] = output_table_at(tables, own.change[next_change[voice]].attenuation);
        follower_output_tables[voice] = output_table_at(tables, own.change[next_change[voice]].follower_attenuation);
        ++next_change[voice];
      }
    }
    from = to;
  }
  chip.short_noise = state.short_noise;
  for (std::size_t voice = 0; voice < kRhythmSingleSlots.size(); ++voice) {
    chip.phase[kRhythmSingleSlots[voice]] = state.phase[voice];
    chip.phase_index[kRhythmSingleSlots[voice]] = state.phase[voice] >> kPhaseIndexShift;
  }
  return end;
}

// The four rhythm single slots through the stretch, together, since the short noise reads the
// high-hat and cymbal phases.
template <bool kWithFollower>
void render_rhythm_single_slots_stretch(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                        const Stretch& stretch, StretchOutputs& outputs,
                                        StretchOutputs* follower_outputs) {
  int sample = 0;
  while (sample < stretch.chip_samples) {
    bool own_sample = false;
    for (int slot : kRhythmSingleSlots) own_sample |= needs_own_sample(chip, chip.slots[slot]);
    const int run_end = own_sample ? sample : stretch.next_generator_change[sample];
    if (run_end > sample) {
      sample = render_rhythm_single_slots_run<kWithFollower>(chip, follower, tables, stretch, sample, run_end,
                                                             outputs, follower_outputs);
      continue;
    }
    render_rhythm_single_slots_sample<kWithFollower>(chip, follower, tables, stretch, sample, outputs,
                                                     follower_outputs);
    ++sample;
  }
}

template <bool kWithFollower>
void render_fm_channels_stretch(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                const Stretch& stretch, int channels, StretchOutputs& outputs,
                                StretchOutputs* follower_outputs) {
  for (int channel = 0; channel < channels; ++channel) {
    render_channel_stretch<kWithFollower, fm_channel_output>(
        chip, follower, tables, stretch, channel, outputs[channel].data(),
        kWithFollower ? (*follower_outputs)[channel].data() : nullptr);
  }
}

// Every output of the mode in force, per chip sample of the stretch, after the generators.
template <bool kWithFollower>
void render_outputs_stretch(OpllChip& chip, OpllChip* follower, const OpllTables& tables, const Stretch& stretch,
                            StretchOutputs& outputs, StretchOutputs* follower_outputs) {
  const std::uint8_t am_level_after = chip.am_level;
  if (chip.rhythm) {
    render_fm_channels_stretch<kWithFollower>(chip, follower, tables, stretch, kBassDrumChannel, outputs,
                                              follower_outputs);
    render_channel_stretch<kWithFollower, bass_drum_output>(
        chip, follower, tables, stretch, kBassDrumChannel, outputs[kBassDrumOutput].data(),
        kWithFollower ? (*follower_outputs)[kBassDrumOutput].data() : nullptr);
    render_rhythm_single_slots_stretch<kWithFollower>(chip, follower, tables, stretch, outputs, follower_outputs);
  } else {
    render_fm_channels_stretch<kWithFollower>(chip, follower, tables, stretch, kChannelCount, outputs,
                                              follower_outputs);
  }
  chip.am_level = am_level_after;
}

// Bit i: output i is rendered in the mode in force; the others keep their last values.
constexpr std::uint16_t kMelodicOutputs = 0x01FF;
constexpr std::uint16_t kRhythmModeOutputs = 0x3E3F;

// The stretch's mixes into `samples`, one per request (a request without a chip sample
// repeats the mix before it), as mix_outputs sums them; the chip keeps the outputs of the last
// chip sample.
void mix_stretch(OpllChip& chip, const Stretch& stretch, const StretchOutputs& outputs, std::int16_t* samples) {
  const std::uint16_t rendered = chip.rhythm ? kRhythmModeOutputs : kMelodicOutputs;
  std::uint16_t held_sum = 0;
  for (int output = 0; output < kOutputCount; ++output) {
    if (!bit(chip.muted_outputs, output) && !bit(rendered, output)) {
      held_sum = static_cast<std::uint16_t>(held_sum + static_cast<std::uint16_t>(chip.channel_out[output]));
    }
  }
  std::array<std::uint16_t, kStretchLength> sums;
  std::fill_n(sums.begin(), stretch.chip_samples, held_sum);
  for (int output = 0; output < kOutputCount; ++output) {
    if (bit(chip.muted_outputs, output) || !bit(rendered, output)) continue;
    for (int sample = 0; sample < stretch.chip_samples; ++sample) {
      sums[sample] = static_cast<std::uint16_t>(sums[sample] + static_cast<std::uint16_t>(outputs[output][sample]));
    }
  }
  for (int request = 0; request < stretch.requests; ++request) {
    const int sample = stretch.mixed_sample[request];
    if (sample >= 0) chip.mix_out = static_cast<std::int16_t>(sums[sample]);
    samples[request] = chip.mix_out;
  }
  if (stretch.chip_samples == 0) return;
  for (int output = 0; output < kOutputCount; ++output) {
    if (bit(rendered, output)) chip.channel_out[output] = outputs[output][stretch.chip_samples - 1];
  }
}

// Whether the chip's next requests may run in stretches: no register write waits and no test
// bit is set.
bool runs_in_stretches(const OpllChip& chip) { return !chip.settings_changed && chip.test == 0; }

// The requests of a block, with the chip's own state throughout: everything they call is
// inlined into their loops. Where the processor has AVX2, the phases and the mix take fewer
// and wider vector steps (integer arithmetic only: the samples are the same).
// clang does not let a function be both flattened and built per processor: its builds keep
// the flattening and one build of the loops.
#if defined(__clang__)
#define ZUWIN_BLOCK_LOOP_ATTRIBUTES gnu::flatten
#else
#define ZUWIN_BLOCK_LOOP_ATTRIBUTES gnu::flatten, gnu::target_clones("avx2", "default")
#endif
[[ZUWIN_BLOCK_LOOP_ATTRIBUTES]] void run_requests_alone(OpllChip& chip, const OpllTables& tables,
                                                        std::int16_t* samples, int count) {
  Stretch stretch;
  StretchOutputs outputs;
  int request = 0;
  while (request < count) {
    if (runs_in_stretches(chip)) {
      plan_stretch(chip, stretch, count - request);
      if (stretch.requests > 0) {
        run_generators(chip, stretch);
        render_outputs_stretch<false>(chip, nullptr, tables, stretch, outputs, nullptr);
        mix_stretch(chip, stretch, outputs, samples + request);
        request += stretch.requests;
        continue;
      }
    }
    samples[request++] = run_request_alone(chip, tables);
  }
}

[[ZUWIN_BLOCK_LOOP_ATTRIBUTES]] void run_requests_as_twins(OpllChip& leader, OpllChip& follower,
                                                           const OpllTables& tables, std::int16_t* leader_samples,
                                                           std::int16_t* follower_samples, int count) {
  Stretch stretch;
  StretchOutputs leader_outputs;
  StretchOutputs follower_outputs;
  int request = 0;
  while (request < count) {
    if (runs_in_stretches(leader)) {
      plan_stretch(leader, stretch, count - request);
      if (stretch.requests > 0) {
        run_generators(leader, stretch);
        render_outputs_stretch<true>(leader, &follower, tables, stretch, leader_outputs, &follower_outputs);
        mix_stretch(leader, stretch, leader_outputs, leader_samples + request);
        mix_stretch(follower, stretch, follower_outputs, follower_samples + request);
        request += stretch.requests;
        continue;
      }
    }
    run_request_as_twins(leader, follower, tables);
    leader_samples[request] = leader.mix_out;
    follower_samples[request] = follower.mix_out;
    ++request;
  }
}

bool leads_as_twins(const OpllChip& left, const OpllChip& right) {
  return left.twin == &right && left.leads_twin;
}

// One request of two chips that are not twins: each runs alone, and after register writes
// they are compared, to run as twins from the next request on. Returns whether a register
// write waited.
bool run_request_apart(OpllChip& left, OpllChip& right, const OpllTables& tables, std::int16_t& left_sample,
                       std::int16_t& right_sample) {
  part_twins(left);
  part_twins(right);
  const bool written = left.settings_changed || right.settings_changed;
  left_sample = run_request_alone(left, tables);
  right_sample = run_request_alone(right, tables);
  if (written && may_run_as_twins(left, right)) link_twins(left, right);
  return written;
}

}  // namespace

void part_linked_twins(OpllChip& chip) {
  OpllChip& leader = chip.leads_twin ? chip : *chip.twin;
  OpllChip& follower = *leader.twin;
  bring_follower_up_to_date(leader, follower);
  leader.twin = nullptr;
  follower.twin = nullptr;
  leader.leads_twin = 0;
}

// Each request runs as many chip samples as the time accumulator allows: one almost always,
// none once in about 511,364 requests at the player's clock and rate.
std::int16_t calc(OpllChip* chip) {
  part_twins(*chip);
  return run_request_alone(*chip, shared_tables());
}

void calc_block(OpllChip* chip, std::int16_t* samples, int count) {
  part_twins(*chip);
  run_requests_alone(*chip, shared_tables(), samples, count);
}

void calc_pair(OpllChip* left, OpllChip* right, std::int16_t& left_sample, std::int16_t& right_sample) {
  calc_pair_block(left, right, &left_sample, &right_sample, 1);
}

// Chips that are not twins run apart, request by request, until they may run as twins, which
// they then do to the end of the block (no register is written within it). Once a request has
// run with no register write waiting, nothing can make them twins before the next write: each
// then runs its remaining requests alone in one go.
void calc_pair_block(OpllChip* left, OpllChip* right, std::int16_t* left_samples, std::int16_t* right_samples,
                     int count) {
  const OpllTables& tables = shared_tables();
  for (int request = 0; request < count; ++request) {
    if (leads_as_twins(*left, *right)) {
      run_requests_as_twins(*left, *right, tables, left_samples + request, right_samples + request,
                            count - request);
      return;
    }
    const bool written = run_request_apart(*left, *right, tables, left_samples[request], right_samples[request]);
    if (!written) {
      run_requests_alone(*left, tables, left_samples + request + 1, count - request - 1);
      run_requests_alone(*right, tables, right_samples + request + 1, count - request - 1);
      return;
    }
  }
}

}  // namespace opll
