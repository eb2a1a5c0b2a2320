// The chip's per-sample work: LFOs, envelope and phase generators, operators, FM channels,
// rhythm voices, noise, the mix and the sample request loop behind calc. Integer arithmetic
// throughout, except the request loop's time keeping.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <tuple>

#include "opll_layout.h"
#include "opll_synthesis.h"
#include "opll_tables.h"
#include "processor_builds.h"

#if ZUWIN_CHANNEL_LANES
#include <immintrin.h>
#endif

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

// From the high-hat and cymbal phases of the previous sample.
void update_short_noise(OpllChip& chip) {
  const std::uint32_t high_hat = chip.phase_index[kHighHatSlot];
  const std::uint32_t cymbal = chip.phase_index[kTopCymbalSlot];
  // The pairs meet at bit 2 (high-hat bits 2 and 7) and bit 3 (high-hat bit 3 and cymbal bit
  // 5, cymbal bits 3 and 5), then line up at bit 0, where one mask takes the result.
  const std::uint32_t cymbal_bit5_at_3 = cymbal >> 2;
  const std::uint32_t at_bit2 = high_hat ^ (high_hat >> 5);
  const std::uint32_t at_bit3 = (high_hat ^ cymbal_bit5_at_3) | (cymbal ^ cymbal_bit5_at_3);
  chip.short_noise = static_cast<std::uint8_t>(((at_bit2 >> 2) | (at_bit3 >> 3)) & 1u);
}

// ---- Derived slot values ----

constexpr std::uint32_t kAllSlots = (1u << kSlotCount) - 1;

// A slot's attenuation and the row of `wave_table` it reads under it, set together.
void set_attenuation(OpllSlot& slot, std::uint32_t attenuation, const std::uint16_t* wave_table) {
  slot.attenuation = attenuation;
  slot.attenuated_wave = attenuated_wave(shared_tables(), wave_table, attenuation);
}

// Derived anew whenever the level, the level offset, the tremolo depth or the wave changes,
// and noted in OpllChip::attenuations_derived.
void derive_attenuation(OpllChip& chip, OpllSlot& slot) {
  set_attenuation(slot, slot_attenuation(slot.eg_level, slot.level_offset, chip.am_level & slot.tremolo_mask),
                  slot.wave_table);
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
// change the level offset and the wave.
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

void step_phase(OpllChip& chip, int slot) {
  chip.phase[slot] = (chip.phase[slot] + chip.phase_step[slot]) & kPhaseMask;
  chip.phase_index[slot] = chip.phase[slot] >> kPhaseIndexShift;
}

void step_phases(OpllChip& chip) {
  for (int slot = 0; slot < kSlotCount; ++slot) step_phase(chip, slot);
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

// Whether register writes wait to be taken into the slots. Never for a chip leading a twin:
// a write parts the two before it marks the settings changed, and none comes while they run.
template <bool kWithFollower>
bool register_writes_wait(const OpllChip& chip) {
  if constexpr (kWithFollower) return false;
  return chip.settings_changed != 0;
}

// Before the slots' steps: whatever register writes, the vibrato column or the tremolo depth
// changed since the last chip sample is derived anew.
template <bool kWithFollower>
void refresh_slot_caches(OpllChip& chip, bool tremolo_changed) {
  const std::uint32_t column = vibrato_column(chip);
  if (register_writes_wait<kWithFollower>(chip)) {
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

std::int32_t modulator_output(OpllSlot& modulator, std::uint32_t phase_index) {
  const std::int32_t feedback =
      ((modulator.output[1] + modulator.output[0]) >> modulator.feedback_shift) &
      static_cast<std::int32_t>(modulator.feedback_mask);
  const std::uint32_t wave_index =
      (phase_index + static_cast<std::uint32_t>(feedback)) & kWaveIndexMask;
  return record_modulator_output(modulator, modulator.attenuated_wave[wave_index]);
}

// The entry of its wave that a carrier at `phase_index` reads under `modulation`, which enters
// with its lowest bit cleared.
std::uint32_t carrier_wave_index(std::uint32_t phase_index, std::int32_t modulation) {
  const std::int32_t even_modulation = modulation & ~1;
  return (phase_index + static_cast<std::uint32_t>(even_modulation)) & kWaveIndexMask;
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

// Rhythm single slots leave their output fields alone. `slot` is the slot of the chip that
// takes the output: a follower's has its own attenuation over its leader's wave.
std::int16_t single_slot_output(const OpllSlot& slot, std::uint32_t wave_index) {
  return slot.attenuated_wave[wave_index];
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
// attenuation. Both operators silent: the modulator only records an output of 0, and the
// carriers give 0 (the follower's level is the leader's).
template <bool kWithFollower, std::int16_t (*output_of)(std::int32_t)>
void render_two_operator_channel(OpllChip& chip, OpllChip* follower, int channel, int output) {
  OpllSlot& modulator = chip.slots[modulator_slot(channel)];
  OpllSlot& carrier = chip.slots[carrier_slot(channel)];
  std::int32_t carrier_output = 0;
  std::int32_t follower_carrier_output = 0;
  if (silent(modulator) && silent(carrier)) {
    record_modulator_output(modulator, 0);
  } else {
    const std::int32_t modulation = modulator_output(modulator, chip.phase_index[modulator_slot(channel)]);
    const std::uint32_t wave_index = carrier_wave_index(chip.phase_index[carrier_slot(channel)], modulation);
    carrier_output = carrier.attenuated_wave[wave_index];
    if constexpr (kWithFollower) {
      follower_carrier_output = follower->slots[carrier_slot(channel)].attenuated_wave[wave_index];
    }
  }
  chip.channel_out[output] = output_of(carrier_output);
  if constexpr (kWithFollower) follower->channel_out[output] = output_of(follower_carrier_output);
}

// The first kFmChannels channels as FM channels, unrolled.
template <bool kWithFollower, int kFmChannels>
void render_fm_channels(OpllChip& chip, OpllChip* follower) {
#pragma GCC unroll 9
  for (int channel = 0; channel < kFmChannels; ++channel) {
    render_two_operator_channel<kWithFollower, fm_channel_output>(chip, follower, channel, channel);
  }
}

// The FM channels, and in rhythm mode the bass drum, of the chip and of its follower.
template <bool kWithFollower>
void render_two_operator_channels(OpllChip& chip, OpllChip* follower) {
  if (chip.rhythm) {
    render_fm_channels<kWithFollower, kBassDrumChannel>(chip, follower);
    render_two_operator_channel<kWithFollower, bass_drum_output>(chip, follower, kBassDrumChannel,
                                                                 kBassDrumOutput);
  } else {
    render_fm_channels<kWithFollower, kChannelCount>(chip, follower);
  }
}

// The rhythm single slots of `chip`, written to the outputs of `target` (the chip itself, or
// its follower). The high hat and the snare drum read `noise`, bit 0 of the noise register
// after 14 steps of this sample.
void render_high_hat_and_snare_drum(const OpllChip& chip, OpllChip& target, std::uint32_t noise) {
  const std::uint32_t snare_phase_high =
      (chip.phase_index[kSnareDrumSlot] & kSnarePhaseBit) ? 1 : 0;
  target.channel_out[kHighHatOutput] =
      single_slot_output(target.slots[kHighHatSlot], kHighHatWaveIndex[chip.short_noise][noise]);
  target.channel_out[kSnareDrumOutput] =
      single_slot_output(target.slots[kSnareDrumSlot], kSnareDrumWaveIndex[snare_phase_high][noise]);
}

void render_tom_tom_and_top_cymbal(const OpllChip& chip, OpllChip& target) {
  target.channel_out[kTomTomOutput] =
      single_slot_output(target.slots[kTomTomSlot], chip.phase_index[kTomTomSlot]);
  target.channel_out[kTopCymbalOutput] =
      single_slot_output(target.slots[kTopCymbalSlot], kTopCymbalWaveIndex[chip.short_noise]);
}

// ---- A twin following its leader ----
//
// While two chips' states differ only in what the channel volumes set (each slot's volume,
// level offset and attenuation, the outputs and the mix), the
// leader's envelopes, phases, LFOs, noise and modulators serve both: the follower only derives
// its own attenuations from the leader's levels, and its carrier and rhythm outputs are
// computed with the leader's from the same wave entries. No register is written meanwhile, so
// the follower's level offsets stand still.

// Only slots that take the channel volume (carrier type) have attenuations of their own; the
// others keep the leader's, which the follower takes when the two part. An attenuation changes
// only where the leader derived its own anew in this sample.
void derive_follower_attenuations(const OpllChip& leader, OpllChip& follower) {
  for (std::uint32_t derived = leader.attenuations_derived; derived != 0; derived &= derived - 1) {
    const int slot = std::countr_zero(derived);
    const OpllSlot& shared = leader.slots[slot];
    if (!(shared.type & kCarrierTypeBit)) continue;
    OpllSlot& own = follower.slots[slot];
    set_attenuation(own, slot_attenuation(shared.eg_level, own.level_offset, leader.am_level & shared.tremolo_mask),
                    shared.wave_table);
  }
}

// ---- Quiet samples ----
//
// Most chip samples change nothing that the slots derive: no register write waits, no commit
// or envelope step is due, and the LFOs move without reaching a new tremolo entry or vibrato
// column. At the end of every other sample the chip counts how many such samples follow, up
// to the next counter at which an envelope can move or the next LFO boundary; those then take
// only their phase, noise and output steps (see run_chip_sample).

constexpr std::uint32_t kTremoloEntrySpan = 1u << kTremoloEntryShift;
constexpr std::uint32_t kVibratoColumnSpan = 1u << kVibratoColumnShift;

// Samples from the latest one to the next whose counter can move an envelope: the first
// counter with at least as many trailing zero bits as the smallest pace in use.
std::uint32_t samples_to_next_envelope_step(const OpllChip& chip) {
  const auto first_pace_in_use = std::find_if(chip.paced_envelopes.begin(), chip.paced_envelopes.end(),
                                              [](std::uint32_t slots) { return slots != 0; });
  if (first_pace_in_use == chip.paced_envelopes.end()) return std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t span = 1u << (first_pace_in_use - chip.paced_envelopes.begin());
  return span - (chip.eg_counter & (span - 1));
}

// Counted at the end of a sample that was not quiet, after the register writes were taken in.
std::uint32_t quiet_samples_after(const OpllChip& chip) {
  if (chip.test != 0 || chip.commits_due != 0 || chip.envelopes_due != 0) return 0;
  const std::uint32_t to_tremolo_entry =
      kTremoloEntrySpan - (static_cast<std::uint32_t>(chip.am_phase) & (kTremoloEntrySpan - 1));
  const std::uint32_t to_vibrato_column = kVibratoColumnSpan - (chip.pm_phase & (kVibratoColumnSpan - 1));
  return std::min({to_tremolo_entry, to_vibrato_column, samples_to_next_envelope_step(chip)}) - 1;
}

// The LFOs and the envelope counter of quiet samples: a step each per sample, and nothing
// derived.
void step_counters_of_quiet_samples(OpllChip& chip, std::uint32_t samples) {
  chip.pm_phase += samples * kVibratoStep;
  chip.am_phase = static_cast<std::int32_t>(static_cast<std::uint32_t>(chip.am_phase) + samples * kTremoloStep);
  chip.eg_counter += samples;
}

// The noise register's steps of a sample, and in rhythm mode the single slots that read it.
template <bool kWithFollower>
[[gnu::always_inline]] inline void render_noise_and_rhythm_voices(OpllChip& chip, OpllChip* follower) {
  const std::uint32_t noise_after_span = advance_noise(chip.noise, kNoiseSpan);
  if (chip.rhythm) {
    const std::uint32_t noise_bit = bit(noise_after_span, kHighHatSnareNoiseBit);
    render_high_hat_and_snare_drum(chip, chip, noise_bit);
    render_tom_tom_and_top_cymbal(chip, chip);
    if constexpr (kWithFollower) {
      render_high_hat_and_snare_drum(chip, *follower, noise_bit);
      render_tom_tom_and_top_cymbal(chip, *follower);
    }
  }
  chip.noise = advance_noise(noise_after_span, kNoiseSpan);
}

// The steps of a chip sample that is not quiet, before its outputs: the LFOs, the envelope
// counter, what the slots derive from registers and LFOs, the phases and the envelopes; then
// the quiet samples that follow it are counted.
template <bool kWithFollower>
[[gnu::always_inline]] inline void take_steps_of_moving_sample(OpllChip& chip, const OpllTables& tables,
                                                               OpllChip* follower) {
  const bool tremolo_changed = step_lfos(chip);
  if (chip.rhythm) update_short_noise(chip);
  ++chip.eg_counter;
  refresh_slot_caches<kWithFollower>(chip, tremolo_changed);
  commit_due_updates(chip, tables);
  step_slots(chip, chip.eg_counter & kEgCounterMask);
  if constexpr (kWithFollower) derive_follower_attenuations(chip, *follower);
  chip.quiet_samples = quiet_samples_after(chip);
}

// One chip sample: a quiet one steps only its counters and phases before the outputs. An
// output of the mode not in force keeps its last value. Only the high hat and the snare drum
// read the noise register, so every two-operator channel can be computed before its steps.
// The short noise, read only by the rhythm voices, is left alone outside rhythm mode. A
// follower, when there is one, takes its outputs of the same sample; a chip alone runs
// without looking for one. Everything it calls is inlined into it: its calls would cost
// several percent of the chip's time.
template <bool kWithFollower>
[[gnu::flatten]] void run_chip_sample(OpllChip& chip, const OpllTables& tables, OpllChip* follower) {
  chip.attenuations_derived = 0;
  if (chip.quiet_samples != 0 && !register_writes_wait<kWithFollower>(chip)) {
    --chip.quiet_samples;
    step_counters_of_quiet_samples(chip, 1);
    if (chip.rhythm) update_short_noise(chip);
    step_phases(chip);
  } else {
    take_steps_of_moving_sample<kWithFollower>(chip, tables, follower);
  }
  render_two_operator_channels<kWithFollower>(chip, follower);
  render_noise_and_rhythm_voices<kWithFollower>(chip, follower);
}

// The sum of all fourteen outputs, wrapping in 16 bits; muted outputs count as 0. The outputs
// are read one by one: a wide read of entries just written one at a time would wait for the
// writes to reach the cache.
void mix_outputs(OpllChip& chip) {
  std::uint16_t sum = 0;
  for (int output = 0; output < kOutputCount; ++output) {
    if (!bit(chip.muted_outputs, output)) {
      sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(chip.channel_out[output]));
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
                  slot.envelope_pace, slot.output);
}

bool shared_slot_state_equal(const OpllChip& a, const OpllSlot& x, const OpllChip& b, const OpllSlot& y) {
  if (!same_patch(a, x, b, y) || shared_slot_fields(x) != shared_slot_fields(y)) return false;
  if (x.type & kCarrierTypeBit) return true;
  return x.level_offset == y.level_offset && x.attenuation == y.attenuation;
}

auto shared_chip_fields(const OpllChip& chip) {
  return std::tie(chip.clock, chip.rate, chip.output_rate, chip.chip_rate, chip.rate_acc, chip.test,
                  chip.key_bits, chip.rhythm, chip.eg_counter, chip.pm_phase, chip.am_phase, chip.am_level,
                  chip.noise, chip.short_noise, chip.channel_patch, chip.settings_changed,
                  chip.phase_step_column, chip.commits_due, chip.paced_envelopes, chip.envelopes_due,
                  chip.quiet_samples, chip.phase, chip.phase_index, chip.phase_step);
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
    if (own.type & kCarrierTypeBit) {
      own.attenuation = kept.attenuation;
      own.attenuated_wave = kept.attenuated_wave;
    }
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
  follower.quiet_samples = leader.quiet_samples;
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

// ---- Requests in vector lanes ----
//
// On a processor with AVX2, a block's requests from a quiet sample on take the chip's
// two-operator channels side by side, one in each lane of a vector: their phases, the
// modulators' output histories and feedback, and the wave entries they read, which one
// instruction gathers for all lanes from the attenuated waves. That is the six FM channels and
// the bass drum in rhythm mode, channels 0-7 otherwise; the rest of each sample (the other
// phases, channel 8 or the rhythm single slots, the noise, the mix, and the steps of the
// samples at which an envelope or an LFO moves) is taken as run_chip_sample takes it. A
// follower's carriers read the same entries of their own rows. Every lane does what
// render_two_operator_channel does, operation for operation: a silent slot's row of the
// attenuated waves is all 0, so that a channel whose slots are both silent records and gives 0
// without being told apart. The lanes hold the channels' state from the run's first request
// to the block's last and hand it back to the chip at its end; the counters take the steps of
// the quiet samples when a moving sample needs them, and at the end.

#if ZUWIN_CHANNEL_LANES

constexpr int kChannelLanes = 8;
// A run begins only where at least this many quiet samples follow: then no slot is in Damp,
// whose rate (12 or more) moves its envelope at one sample in two at least.
constexpr std::uint32_t kLeastQuietSamplesInLanes = 2;
// The scalar path skips a channel whose slots are both silent, the lanes work on every lane:
// they pay only where enough of their channels sound.
constexpr int kLeastSoundingChannelsInLanes = 3;

struct ChannelLanes {
  __m256i modulator_phase;
  __m256i carrier_phase;
  __m256i modulator_phase_step;
  __m256i carrier_phase_step;
  __m256i modulator_output;           // the modulator's latest output
  __m256i previous_modulator_output;  // and the one before it
  __m256i feedback_shift;
  __m256i feedback_mask;
  __m256i modulator_row;  // the entry of the modulator's attenuated wave, from the first row
  __m256i carrier_row;
  __m256i follower_carrier_row;  // of the follower's carrier, when a twin follows the chip
  __m256i bass_drum_lane;        // all ones in the lane whose output is the bass drum's
};

// What the channels in lanes give in a sample: the chip's outputs and its follower's.
struct LaneOutputs {
  __m256i chip;
  __m256i follower;
};

// The channels in lanes: the bass drum's is the last of them in rhythm mode.
template <bool kRhythm>
constexpr int kChannelsInLanes = kRhythm ? kBassDrumChannel + 1 : kChannelLanes;

template <bool kRhythm>
constexpr int output_of_lane(int channel) {
  return kRhythm && channel == kBassDrumChannel ? kBassDrumOutput : channel;
}

// The first attenuated wave entry: every slot's row lies at a whole number of entries after
// it. A gather reads 32 bits at each entry: the level table follows the rows, so that the
// last entry's read stays within the tables.
const std::int16_t* first_attenuated_entry(const OpllTables& tables) { return tables.attenuated_full_sine[0].data(); }
static_assert(offsetof(OpllTables, attenuated_half_sine) > offsetof(OpllTables, attenuated_full_sine));
static_assert(offsetof(OpllTables, level) > offsetof(OpllTables, attenuated_half_sine));

// A lane for each channel in lanes, the spare lanes 0.
template <bool kRhythm, typename ValueOfChannel>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i channel_lanes(ValueOfChannel value_of_channel) {
  const auto value = [&](int channel) {
    return channel < kChannelsInLanes<kRhythm> ? static_cast<std::int32_t>(value_of_channel(channel)) : 0;
  };
  return _mm256_setr_epi32(value(0), value(1), value(2), value(3), value(4), value(5), value(6), value(7));
}

template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline void load_lane_phase_steps(ChannelLanes& lanes,
                                                                             const OpllChip& chip) {
  const auto step = [&](int slot) { return chip.phase_step[slot]; };
  lanes.modulator_phase_step = channel_lanes<kRhythm>([&](int channel) { return step(modulator_slot(channel)); });
  lanes.carrier_phase_step = channel_lanes<kRhythm>([&](int channel) { return step(carrier_slot(channel)); });
}

template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline void load_lane_rows(ChannelLanes& lanes, const OpllChip& chip,
                                                                      const OpllChip* follower,
                                                                      const std::int16_t* first_entry) {
  const auto row = [&](const OpllChip& owner, int slot) { return owner.slots[slot].attenuated_wave - first_entry; };
  lanes.modulator_row = channel_lanes<kRhythm>([&](int channel) { return row(chip, modulator_slot(channel)); });
  lanes.carrier_row = channel_lanes<kRhythm>([&](int channel) { return row(chip, carrier_slot(channel)); });
  lanes.follower_carrier_row = channel_lanes<kRhythm>(
      [&](int channel) { return follower ? row(*follower, carrier_slot(channel)) : 0; });
}

template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline ChannelLanes load_channel_lanes(const OpllChip& chip,
                                                                                   const OpllChip* follower,
                                                                                   const std::int16_t* first_entry) {
  const auto modulator = [&](int channel) -> const OpllSlot& { return chip.slots[modulator_slot(channel)]; };
  ChannelLanes lanes;
  lanes.modulator_phase = channel_lanes<kRhythm>([&](int channel) { return chip.phase[modulator_slot(channel)]; });
  lanes.carrier_phase = channel_lanes<kRhythm>([&](int channel) { return chip.phase[carrier_slot(channel)]; });
  load_lane_phase_steps<kRhythm>(lanes, chip);
  lanes.modulator_output = channel_lanes<kRhythm>([&](int channel) { return modulator(channel).output[0]; });
  lanes.previous_modulator_output = channel_lanes<kRhythm>([&](int channel) { return modulator(channel).output[1]; });
  lanes.feedback_shift = channel_lanes<kRhythm>([&](int channel) { return modulator(channel).feedback_shift; });
  lanes.feedback_mask = channel_lanes<kRhythm>([&](int channel) { return modulator(channel).feedback_mask; });
  load_lane_rows<kRhythm>(lanes, chip, follower, first_entry);
  lanes.bass_drum_lane =
      channel_lanes<kRhythm>([](int channel) { return kRhythm && channel == kBassDrumChannel ? -1 : 0; });
  return lanes;
}

// The channels' phases, phase indexes and modulator histories go back to the chip.
template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_channel_lanes(const ChannelLanes& lanes, OpllChip& chip) {
  alignas(sizeof(__m256i)) std::int32_t values[4][kChannelLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(values[0]), lanes.modulator_phase);
  _mm256_store_si256(reinterpret_cast<__m256i*>(values[1]), lanes.carrier_phase);
  _mm256_store_si256(reinterpret_cast<__m256i*>(values[2]), lanes.modulator_output);
  _mm256_store_si256(reinterpret_cast<__m256i*>(values[3]), lanes.previous_modulator_output);
  for (int channel = 0; channel < kChannelsInLanes<kRhythm>; ++channel) {
    chip.phase[modulator_slot(channel)] = static_cast<std::uint32_t>(values[0][channel]);
    chip.phase[carrier_slot(channel)] = static_cast<std::uint32_t>(values[1][channel]);
    for (const int slot : {modulator_slot(channel), carrier_slot(channel)}) {
      chip.phase_index[slot] = chip.phase[slot] >> kPhaseIndexShift;
    }
    chip.slots[modulator_slot(channel)].output = {values[2][channel], values[3][channel]};
  }
}

// The 16-bit entries at `entries` of the attenuated waves, sign-extended to 32 bits.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gather_entries(const std::int16_t* first_entry,
                                                                          __m256i entries) {
  const __m256i pairs =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(first_entry), entries, sizeof(std::int16_t));
  return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
}

// A carrier's entries as a channel gives them: an FM channel negated and halved, the bass drum
// unchanged.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i channel_outputs(const ChannelLanes& lanes,
                                                                           __m256i carrier_output) {
  const __m256i fm_output = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), carrier_output), 1);
  return _mm256_blendv_epi8(fm_output, carrier_output, lanes.bass_drum_lane);
}

// The phases of the channels in lanes take a sample's step.
[[gnu::target("avx2"), gnu::always_inline]] inline void step_lane_phases(ChannelLanes& lanes) {
  const __m256i phase_mask = _mm256_set1_epi32(kPhaseMask);
  lanes.modulator_phase =
      _mm256_and_si256(_mm256_add_epi32(lanes.modulator_phase, lanes.modulator_phase_step), phase_mask);
  lanes.carrier_phase = _mm256_and_si256(_mm256_add_epi32(lanes.carrier_phase, lanes.carrier_phase_step), phase_mask);
}

// The outputs of the channels in lanes at their phases: each modulator reads its wave under
// its feedback and each carrier under the modulation; a follower's carriers read the same
// entries of their own rows.
template <bool kWithFollower>
[[gnu::target("avx2"), gnu::always_inline]] inline LaneOutputs render_channel_lanes(ChannelLanes& lanes,
                                                                                    const std::int16_t* first_entry) {
  const __m256i wave_index_mask = _mm256_set1_epi32(kWaveIndexMask);
  const __m256i feedback =
      _mm256_and_si256(_mm256_srav_epi32(_mm256_add_epi32(lanes.previous_modulator_output, lanes.modulator_output),
                                         lanes.feedback_shift),
                       lanes.feedback_mask);
  const __m256i modulator_wave_index = _mm256_and_si256(
      _mm256_add_epi32(_mm256_srli_epi32(lanes.modulator_phase, kPhaseIndexShift), feedback), wave_index_mask);
  lanes.previous_modulator_output = lanes.modulator_output;
  lanes.modulator_output = gather_entries(first_entry, _mm256_add_epi32(lanes.modulator_row, modulator_wave_index));
  const __m256i even_modulation = _mm256_and_si256(lanes.modulator_output, _mm256_set1_epi32(~1));
  const __m256i carrier_wave_index = _mm256_and_si256(
      _mm256_add_epi32(_mm256_srli_epi32(lanes.carrier_phase, kPhaseIndexShift), even_modulation), wave_index_mask);
  LaneOutputs outputs{};
  outputs.chip =
      channel_outputs(lanes, gather_entries(first_entry, _mm256_add_epi32(lanes.carrier_row, carrier_wave_index)));
  if constexpr (kWithFollower) {
    outputs.follower = channel_outputs(
        lanes, gather_entries(first_entry, _mm256_add_epi32(lanes.follower_carrier_row, carrier_wave_index)));
  }
  return outputs;
}

// The outputs of the channels in lanes take their places among the chip's outputs.
template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_channel_outputs(__m256i outputs, OpllChip& chip) {
  alignas(sizeof(__m256i)) std::int32_t values[kChannelLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(values), outputs);
  for (int channel = 0; channel < kChannelsInLanes<kRhythm>; ++channel) {
    chip.channel_out[output_of_lane<kRhythm>(channel)] = static_cast<std::int16_t>(values[channel]);
  }
}

// The outputs that the scalar steps write in each sample of a run in lanes: the rhythm single
// slots, or channel 8.
template <bool kRhythm>
constexpr auto outputs_beside_lanes() {
  if constexpr (kRhythm) {
    return std::array{kHighHatOutput, kSnareDrumOutput, kTomTomOutput, kTopCymbalOutput};
  } else {
    return std::array{kChannelLanes};
  }
}

// The mix of a run in lanes, as mix_outputs adds it up: the heard outputs of the lanes, those
// written beside them in each sample, and those that hold their last value while the other
// mode is in force. The chip's entries of the outputs in lanes are not up to date during the
// run. Those beside the lanes are read one by one: a wide read of entries just written one at
// a time would wait for the writes to reach the cache.
template <bool kRhythm>
struct LaneMix {
  __m256i heard_lanes;  // 32-bit lanes: all ones where the lane's output is heard
  std::array<std::uint16_t, outputs_beside_lanes<kRhythm>().size()> heard_beside_lanes;  // all ones where heard
  std::uint16_t held_sum;  // of the heard outputs that hold their value through the run
};

template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline LaneMix<kRhythm> lane_mix(const OpllChip& chip) {
  const std::uint32_t heard = ~static_cast<std::uint32_t>(chip.muted_outputs) & ((1u << kOutputCount) - 1);
  std::uint32_t changing = 0;
  for (int channel = 0; channel < kChannelsInLanes<kRhythm>; ++channel) {
    changing |= 1u << output_of_lane<kRhythm>(channel);
  }
  LaneMix<kRhythm> mix{};
  mix.heard_lanes =
      channel_lanes<kRhythm>([&](int channel) { return bit(heard, output_of_lane<kRhythm>(channel)) ? -1 : 0; });
  for (std::size_t index = 0; index < mix.heard_beside_lanes.size(); ++index) {
    const int output = outputs_beside_lanes<kRhythm>()[index];
    mix.heard_beside_lanes[index] = bit(heard, output) ? 0xFFFF : 0;
    changing |= 1u << output;
  }
  for (int output = 0; output < kOutputCount; ++output) {
    if (bit(heard & ~changing, output)) {
      mix.held_sum = static_cast<std::uint16_t>(mix.held_sum + static_cast<std::uint16_t>(chip.channel_out[output]));
    }
  }
  return mix;
}

// The sum of eight 16-bit lanes, wrapping.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint16_t sum_of_16_bit_lanes(__m128i lanes) {
  lanes = _mm_add_epi16(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
  lanes = _mm_add_epi16(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
  lanes = _mm_add_epi16(lanes, _mm_srli_epi32(lanes, 16));
  return static_cast<std::uint16_t>(_mm_cvtsi128_si32(lanes));
}

template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline std::int16_t mix_of_lanes(const OpllChip& chip,
                                                                             const LaneMix<kRhythm>& mix,
                                                                             __m256i outputs) {
  const __m256i heard_outputs = _mm256_and_si256(outputs, mix.heard_lanes);
  const __m128i lanes =
      _mm_packs_epi32(_mm256_castsi256_si128(heard_outputs), _mm256_extracti128_si256(heard_outputs, 1));
  std::uint16_t sum = static_cast<std::uint16_t>(sum_of_16_bit_lanes(lanes) + mix.held_sum);
  for (std::size_t index = 0; index < mix.heard_beside_lanes.size(); ++index) {
    const auto output = static_cast<std::uint16_t>(chip.channel_out[outputs_beside_lanes<kRhythm>()[index]]);
    sum = static_cast<std::uint16_t>(sum + (output & mix.heard_beside_lanes[index]));
  }
  return static_cast<std::int16_t>(sum);
}

// The phases of the slots outside the lanes: the rhythm single slots, or channel 8's.
template <bool kRhythm>
[[gnu::target("avx2"), gnu::always_inline]] inline void step_phases_outside_lanes(OpllChip& chip) {
  if constexpr (kRhythm) {
    static_assert(kHighHatSlot + 3 == kTopCymbalSlot && kTopCymbalSlot + 1 == kSlotCount);
    const auto phases = reinterpret_cast<__m128i*>(&chip.phase[kHighHatSlot]);
    const __m128i stepped =
        _mm_and_si128(_mm_add_epi32(_mm_loadu_si128(phases),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(&chip.phase_step[kHighHatSlot]))),
                      _mm_set1_epi32(kPhaseMask));
    _mm_storeu_si128(phases, stepped);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&chip.phase_index[kHighHatSlot]),
                     _mm_srli_epi32(stepped, kPhaseIndexShift));
  } else {
    for (int slot = 2 * kChannelLanes; slot < kSlotCount; ++slot) step_phase(chip, slot);
  }
}

// The rest of a sample once the channels in lanes have their phases: the lanes' outputs, and
// those of channel 8 or the rhythm single slots, and the noise.
template <bool kRhythm, bool kWithFollower>
[[gnu::target("avx2"), gnu::always_inline]] inline LaneOutputs render_sample_in_lanes(
    OpllChip& chip, OpllChip* follower, ChannelLanes& lanes, const std::int16_t* first_entry) {
  const LaneOutputs outputs = render_channel_lanes<kWithFollower>(lanes, first_entry);
  if constexpr (!kRhythm) {
    render_two_operator_channel<kWithFollower, fm_channel_output>(chip, follower, kChannelLanes, kChannelLanes);
  }
  render_noise_and_rhythm_voices<kWithFollower>(chip, follower);
  return outputs;
}

// A quiet sample as run_chip_sample takes it, with the channels in lanes stepped together.
// Returns the lanes' outputs, which the chip's outputs take only when the run ends.
template <bool kRhythm, bool kWithFollower>
[[gnu::target("avx2"), gnu::always_inline]] inline LaneOutputs run_quiet_sample_in_lanes(
    OpllChip& chip, OpllChip* follower, ChannelLanes& lanes, const std::int16_t* first_entry) {
  if constexpr (kRhythm) update_short_noise(chip);
  step_phases_outside_lanes<kRhythm>(chip);
  step_lane_phases(lanes);
  return render_sample_in_lanes<kRhythm, kWithFollower>(chip, follower, lanes, first_entry);
}

// The slots of the channels in lanes.
template <bool kRhythm>
constexpr std::uint32_t kSlotsInLanes = (1u << (2 * kChannelsInLanes<kRhythm>)) - 1;

// A sample at which an envelope or an LFO moves, as run_chip_sample takes it. Within a run no
// register is written and no envelope starts (see run_requests_in_lanes_where_they_pay), so
// that the chip's steps change of the lanes only the rows of the slots whose attenuations
// they derive anew and, where the vibrato column moves, the phase steps, which the lanes take
// up before their phases step. The chip's own steps of the lanes' phases work on values that
// the lanes hold instead, and the run's end overwrites them.
template <bool kRhythm, bool kWithFollower>
[[gnu::target("avx2"), gnu::always_inline]] inline LaneOutputs run_moving_sample_in_lanes(
    OpllChip& chip, OpllChip* follower, const OpllTables& tables, ChannelLanes& lanes,
    const std::int16_t* first_entry) {
  const std::uint32_t phase_step_column = chip.phase_step_column;
  chip.attenuations_derived = 0;
  take_steps_of_moving_sample<kWithFollower>(chip, tables, follower);
  if (chip.phase_step_column != phase_step_column) load_lane_phase_steps<kRhythm>(lanes, chip);
  if (chip.attenuations_derived & kSlotsInLanes<kRhythm>) load_lane_rows<kRhythm>(lanes, chip, follower, first_entry);
  step_lane_phases(lanes);
  return render_sample_in_lanes<kRhythm, kWithFollower>(chip, follower, lanes, first_entry);
}

// Runs the requests of a block as run_request_alone does (or, with a follower,
// run_request_as_twins), from a quiet sample on: the quiet samples, and those at which an
// envelope or an LFO moves, in lanes. No register is written within a block, so that the mode
// stays as it is.
template <bool kRhythm, bool kWithFollower>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] void run_requests_in_lanes(OpllChip& chip, OpllChip* follower,
                                                                               const OpllTables& tables,
                                                                               std::int16_t* samples,
                                                                               std::int16_t* follower_samples,
                                                                               int count) {
  const std::int16_t* first_entry = first_attenuated_entry(tables);
  ChannelLanes lanes = load_channel_lanes<kRhythm>(chip, follower, first_entry);
  const LaneMix<kRhythm> mix = lane_mix<kRhythm>(chip);
  LaneMix<kRhythm> follower_mix{};
  if constexpr (kWithFollower) follower_mix = lane_mix<kRhythm>(*follower);
  const double chip_rate = chip.chip_rate;
  const double output_rate = chip.output_rate;
  double rate_acc = chip.rate_acc;
  // The quiet samples counted at the latest moving sample (or at the run's start), and those
  // of them still to come; the counters take the steps of those taken only when they are
  // needed.
  std::uint32_t quiet_samples = chip.quiet_samples;
  std::uint32_t quiet_samples_left = quiet_samples;
  bool sampled = false;
  LaneOutputs outputs{};
  for (int request = 0; request < count; ++request) {
    bool sampled_in_request = false;
    while (chip_rate > rate_acc) {
      rate_acc += output_rate;
      if (quiet_samples_left != 0) {
        --quiet_samples_left;
        outputs = run_quiet_sample_in_lanes<kRhythm, kWithFollower>(chip, follower, lanes, first_entry);
      } else {
        step_counters_of_quiet_samples(chip, quiet_samples);
        outputs = run_moving_sample_in_lanes<kRhythm, kWithFollower>(chip, follower, tables, lanes, first_entry);
        quiet_samples = quiet_samples_left = chip.quiet_samples;
      }
      sampled_in_request = true;
    }
    rate_acc -= chip_rate;
    if (sampled_in_request) {
      sampled = true;
      chip.mix_out = mix_of_lanes(chip, mix, outputs.chip);
      if constexpr (kWithFollower) follower->mix_out = mix_of_lanes(*follower, follower_mix, outputs.follower);
    }
    samples[request] = chip.mix_out;
    if constexpr (kWithFollower) follower_samples[request] = follower->mix_out;
  }
  if (sampled) {  // the outputs are those of the latest sample
    store_channel_outputs<kRhythm>(outputs.chip, chip);
    if constexpr (kWithFollower) store_channel_outputs<kRhythm>(outputs.follower, *follower);
  }
  store_channel_lanes<kRhythm>(lanes, chip);
  step_counters_of_quiet_samples(chip, quiet_samples - quiet_samples_left);
  chip.quiet_samples = quiet_samples_left;
  chip.rate_acc = rate_acc;
}

bool processor_has_avx2() {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
}

// The envelope counter at which the chip's run of quiet samples ends: the same throughout a
// run, as each quiet sample moves one from the run to the counter.
std::uint32_t end_of_quiet_run(const OpllChip& chip) { return chip.eg_counter + chip.quiet_samples; }

template <bool kRhythm>
int sounding_channels_in_lanes(const OpllChip& chip) {
  int sounding = 0;
  for (int channel = 0; channel < kChannelsInLanes<kRhythm>; ++channel) {
    if (!silent(chip.slots[modulator_slot(channel)]) || !silent(chip.slots[carrier_slot(channel)])) ++sounding;
  }
  return sounding;
}

// Runs the rest of a block's requests in lanes, of a chip alone or of a chip leading its twin,
// where the processor and the chip allow it; returns how many (none or all). No slot is in
// Damp where a run begins (see kLeastQuietSamplesInLanes), and no key-on can bring one there
// within the block, so that no envelope starts within the run. A run that has too few
// channels sounding is left to the scalar path, and `declined_run_end` (see end_of_quiet_run)
// tells the requests after its first that it was.
template <bool kWithFollower>
int run_requests_in_lanes_where_they_pay(OpllChip& chip, OpllChip* follower, const OpllTables& tables,
                                         std::int16_t* samples, std::int16_t* follower_samples, int count,
                                         std::uint32_t& declined_run_end) {
  if (chip.quiet_samples < kLeastQuietSamplesInLanes || end_of_quiet_run(chip) == declined_run_end ||
      register_writes_wait<kWithFollower>(chip) || !processor_has_avx2()) {
    return 0;
  }
  const int sounding = chip.rhythm ? sounding_channels_in_lanes<true>(chip) : sounding_channels_in_lanes<false>(chip);
  if (sounding < kLeastSoundingChannelsInLanes) {
    declined_run_end = end_of_quiet_run(chip);
    return 0;
  }
  if (chip.rhythm) {
    run_requests_in_lanes<true, kWithFollower>(chip, follower, tables, samples, follower_samples, count);
  } else {
    run_requests_in_lanes<false, kWithFollower>(chip, follower, tables, samples, follower_samples, count);
  }
  return count;
}

#else

template <bool kWithFollower>
int run_requests_in_lanes_where_they_pay(OpllChip&, OpllChip*, const OpllTables&, std::int16_t*, std::int16_t*, int,
                                         std::uint32_t&) {
  return 0;
}

#endif

// A block's requests have declined no run yet (a run that ends at counter 0 would be taken for
// declined, and lose only its lanes).
constexpr std::uint32_t kNoRunDeclined = 0;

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

// The requests of a block, with the chip's own state throughout: everything they call is
// inlined into their loops. Where the processor has AVX2, the phases and the mix take fewer
// and wider vector steps (integer arithmetic only: the samples are the same), and the requests
// from a quiet sample on take the channels in lanes.
[[ZUWIN_FLATTENED_PER_PROCESSOR]] void run_requests_alone(OpllChip& chip, const OpllTables& tables,
                                                        std::int16_t* samples, int count) {
  std::uint32_t declined_run_end = kNoRunDeclined;
  for (int request = 0; request < count;) {
    request += run_requests_in_lanes_where_they_pay<false>(chip, nullptr, tables, samples + request, nullptr,
                                                           count - request, declined_run_end);
    if (request < count) samples[request++] = run_request_alone(chip, tables);
  }
}

[[ZUWIN_FLATTENED_PER_PROCESSOR]] void run_requests_as_twins(OpllChip& leader, OpllChip& follower,
                                                           const OpllTables& tables, std::int16_t* leader_samples,
                                                           std::int16_t* follower_samples, int count) {
  std::uint32_t declined_run_end = kNoRunDeclined;
  for (int request = 0; request < count;) {
    request += run_requests_in_lanes_where_they_pay<true>(leader, &follower, tables, leader_samples + request,
                                                          follower_samples + request, count - request,
                                                          declined_run_end);
    if (request < count) {
      run_request_as_twins(leader, follower, tables);
      leader_samples[request] = leader.mix_out;
      follower_samples[request] = follower.mix_out;
      ++request;
    }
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
