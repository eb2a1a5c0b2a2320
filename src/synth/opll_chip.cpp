// The chip's register model: creation, reset, where each register write lands, the key
// update and the rhythm-mode switch. The per-sample synthesis is in opll_synthesis.cpp.
//
// Register map (write_register):
//   0x00-0x07  user instrument bytes        -> write_user_instrument_byte
//   0x0E       rhythm mode and drum keys    -> write_rhythm_control
//   0x0F       test bits                    -> OpllChip::test
//   0x10-0x18  F-number low 8 bits          -> write_fnum_low
//   0x20-0x28  F-number bit 8, block, key   -> write_block_and_key
//   0x30-0x38  instrument and volume        -> write_instrument_and_volume
//   0x19-0x1F, 0x29-0x2F, 0x39-0x3F mirror the registers 9 lower; 0x40 and above are ignored.

#include "synth/opll_chip.h"

#include <new>

#include "opll_instruments.h"
#include "opll_layout.h"
#include "opll_synthesis.h"
#include "opll_tables.h"

namespace opll {

namespace {

// Serves every slot until its first instrument selection.
const OpllPatch kAllZeroPatch{};


constexpr std::uint32_t kUserInstrumentLastRegister = 0x07;
constexpr std::uint32_t kRhythmControlRegister = 0x0E;
constexpr std::uint32_t kTestRegister = 0x0F;
constexpr std::uint32_t kFnumLowRegister = 0x10;       // + channel
constexpr std::uint32_t kBlockAndKeyRegister = 0x20;   // + channel
constexpr std::uint32_t kInstrumentVolumeRegister = 0x30;  // + channel
constexpr std::uint32_t kMirrorDistance = 9;

// Register 0x0E.
constexpr std::uint8_t kRhythmModeBit = 0x20;
// Register 0x20 + channel.
constexpr std::uint8_t kFnumBit8 = 0x01;
constexpr std::uint8_t kKeyBit = 0x10;
constexpr int kBlockShift = 1;
constexpr std::uint8_t kBlockMask = 0x07;
constexpr int kSustainShift = 5;

constexpr int kVolumeStep = 4;  // level units per volume nibble step
constexpr int kBlockFnumBlockShift = 9;

// Keys of the rhythm voices in register 0x0E, and the slots each one keys.
struct RhythmKey {
  std::uint8_t register_bit;
  std::uint32_t slot_bits;
};
constexpr std::uint32_t slot_bit(int slot) { return 1u << slot; }
constexpr RhythmKey kRhythmKeys[] = {
    {0x10, slot_bit(modulator_slot(kBassDrumChannel)) | slot_bit(carrier_slot(kBassDrumChannel))},
    {0x01, slot_bit(kHighHatSlot)},
    {0x08, slot_bit(kSnareDrumSlot)},
    {0x04, slot_bit(kTomTomSlot)},
    {0x02, slot_bit(kTopCymbalSlot)},
};

// What each user instrument byte invalidates in the slots playing instrument 0.
struct UserInstrumentUpdates {
  std::uint32_t modulator;
  std::uint32_t carrier;
};
constexpr UserInstrumentUpdates kUserInstrumentUpdates[kInstrumentByteCount] = {
    {kUpdateKeyScaleRate | kUpdateEnvelopeRate, 0},  // flags and multiple
    {0, kUpdateKeyScaleRate | kUpdateEnvelopeRate},
    {kUpdateLevelOffset, 0},                          // modulator ksl and tl
    {kUpdateWaveTable, kUpdateWaveTable | kUpdateLevelOffset},  // waves, carrier ksl, feedback
    {kUpdateEnvelopeRate, 0},                         // attack and decay
    {0, kUpdateEnvelopeRate},
    {kUpdateEnvelopeRate, 0},                         // sustain level and release
    {0, kUpdateEnvelopeRate},
};

OpllSlot& modulator_of(OpllChip& chip, int channel) {
  return chip.slots[modulator_slot(channel)];
}
OpllSlot& carrier_of(OpllChip& chip, int channel) { return chip.slots[carrier_slot(channel)]; }

bool rhythm_mode_requested(const OpllChip& chip) {
  return (chip.regs[kRhythmControlRegister] & kRhythmModeBit) != 0;
}

std::int32_t volume_from_nibble(std::uint32_t nibble) {
  return static_cast<std::int32_t>(nibble) * kVolumeStep;
}

// The instrument number (or, for a rhythm single slot, its volume) stored in the high nibble
// of the channel's register 0x30 + channel.
std::uint32_t stored_high_nibble(const OpllChip& chip, int channel) {
  return chip.regs[kInstrumentVolumeRegister + channel] >> 4;
}

// ---- Slot settings ----

void reset_slot(OpllSlot& slot, int number) {
  slot.number = static_cast<std::uint8_t>(number);
  slot.type = (number % 2) ? kCarrierType : kModulatorType;
  slot.keep_phase = 0;
  slot.wave_table = shared_tables().full_sine.data();
  slot.output = {0, 0};
  slot.eg_state = kRelease;
  slot.rate_shift = 0;
  slot.rate_mask = 0;
  slot.ksr_value = 0;
  slot.level_offset = 0;
  slot.key_on = 0;
  slot.sustain_on = 0;
  slot.block_fnum = 0;
  slot.block = 0;
  slot.fnum = 0;
  slot.volume = 0;
  slot.eg_level = kMaxEgLevel;
  slot.patch = &kAllZeroPatch;
}

void set_slot_fnum(OpllSlot& slot, std::uint16_t fnum) {
  slot.fnum = fnum;
  slot.block_fnum =
      static_cast<std::uint16_t>((slot.block_fnum & ~kFnumMask) | (fnum & kFnumMask));
  slot.pending |= kUpdatePitchDependent;
}

void set_slot_block(OpllSlot& slot, std::uint8_t block) {
  slot.block = block;
  slot.block_fnum = static_cast<std::uint16_t>(((block & kBlockMask) << kBlockFnumBlockShift) |
                                               (slot.block_fnum & kFnumMask));
  slot.pending |= kUpdatePitchDependent;
}

void set_slot_volume(OpllSlot& slot, std::int32_t volume) {
  slot.volume = volume;
  slot.pending |= kUpdateLevelOffset;
}

void key_on_slot(OpllSlot& slot) {
  slot.key_on = 1;
  slot.eg_state = kDamp;
  slot.pending |= kUpdateEnvelopeRate;
}

// A modulator keeps its envelope state at key-off; carriers and rhythm single slots release.
void key_off_slot(OpllSlot& slot) {
  slot.key_on = 0;
  if (slot.type & kCarrierTypeBit) {
    slot.eg_state = kRelease;
    slot.pending |= kUpdateEnvelopeRate;
  }
}

// ---- Channel settings ----

void set_channel_fnum(OpllChip& chip, int channel, std::uint16_t fnum) {
  set_slot_fnum(modulator_of(chip, channel), fnum);
  set_slot_fnum(carrier_of(chip, channel), fnum);
}

void set_channel_block(OpllChip& chip, int channel, std::uint8_t block) {
  set_slot_block(modulator_of(chip, channel), block);
  set_slot_block(carrier_of(chip, channel), block);
}

void set_slot_sustain(OpllSlot& slot, std::uint8_t sustain) {
  slot.sustain_on = sustain;
  slot.pending |= kUpdateEnvelopeRate;
}

// The modulator takes the sustain bit only while it is a rhythm single slot (high hat,
// tom-tom).
void set_channel_sustain(OpllChip& chip, int channel, std::uint8_t sustain) {
  set_slot_sustain(carrier_of(chip, channel), sustain);
  OpllSlot& modulator = modulator_of(chip, channel);
  if (modulator.type & kCarrierTypeBit) set_slot_sustain(modulator, sustain);
}

void select_instrument(OpllChip& chip, int channel, int instrument) {
  chip.channel_patch[channel] = instrument;
  OpllSlot& modulator = modulator_of(chip, channel);
  OpllSlot& carrier = carrier_of(chip, channel);
  modulator.patch = &chip.patches[2 * instrument];
  carrier.patch = &chip.patches[2 * instrument + 1];
  modulator.pending = kUpdateAll;
  carrier.pending = kUpdateAll;
}

// ---- Key update and rhythm-mode switch ----

std::uint32_t keys_from_registers(const OpllChip& chip) {
  std::uint32_t keys = 0;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (chip.regs[kBlockAndKeyRegister + channel] & kKeyBit) {
      keys |= slot_bit(modulator_slot(channel)) | slot_bit(carrier_slot(channel));
    }
  }
  if (rhythm_mode_requested(chip)) {
    for (const RhythmKey& key : kRhythmKeys) {
      if (chip.regs[kRhythmControlRegister] & key.register_bit) keys |= key.slot_bits;
    }
  }
  return keys;
}

void update_keys(OpllChip& chip) {
  const std::uint32_t keys = keys_from_registers(chip);
  const std::uint32_t changed = keys ^ chip.key_bits;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!(changed & slot_bit(slot))) continue;
    if (keys & slot_bit(slot)) {
      key_on_slot(chip.slots[slot]);
    } else {
      key_off_slot(chip.slots[slot]);
    }
  }
  chip.key_bits = keys;
}

void set_rhythm_slot_roles(OpllChip& chip, bool rhythm) {
  const std::uint8_t keep_phase = rhythm ? 1 : 0;
  chip.slots[kHighHatSlot].type = rhythm ? kSingleRhythmSlotType : kModulatorType;
  chip.slots[kHighHatSlot].keep_phase = keep_phase;
  chip.slots[kSnareDrumSlot].type = rhythm ? kSingleRhythmSlotType : kCarrierType;
  chip.slots[kTomTomSlot].type = rhythm ? kSingleRhythmSlotType : kModulatorType;
  chip.slots[kTopCymbalSlot].type = rhythm ? kSingleRhythmSlotType : kCarrierType;
  chip.slots[kTopCymbalSlot].keep_phase = keep_phase;
}

void enter_rhythm_mode(OpllChip& chip) {
  set_rhythm_slot_roles(chip, true);
  for (int channel = kBassDrumChannel; channel <= kTomTomCymbalChannel; ++channel) {
    select_instrument(chip, channel, kFirstRhythmInstrument + (channel - kBassDrumChannel));
  }
  set_slot_volume(chip.slots[kHighHatSlot],
                  volume_from_nibble(stored_high_nibble(chip, kHighHatSnareChannel)));
  set_slot_volume(chip.slots[kTomTomSlot],
                  volume_from_nibble(stored_high_nibble(chip, kTomTomCymbalChannel)));
}

// Channels 6-8 return to the instruments stored in the high nibbles of 0x36-0x38.
void leave_rhythm_mode(OpllChip& chip) {
  set_rhythm_slot_roles(chip, false);
  for (int channel = kBassDrumChannel; channel <= kTomTomCymbalChannel; ++channel) {
    select_instrument(chip, channel, static_cast<int>(stored_high_nibble(chip, channel)));
  }
}

void switch_rhythm_mode(OpllChip& chip) {
  const std::uint8_t requested = rhythm_mode_requested(chip) ? 1 : 0;
  if (requested == chip.rhythm) return;
  if (requested) {
    enter_rhythm_mode(chip);
  } else {
    leave_rhythm_mode(chip);
  }
  chip.rhythm = requested;
}

// ---- Register writes ----

std::uint32_t fold_mirror(std::uint32_t reg) {
  const bool in_channel_rows = reg >= kFnumLowRegister;
  const bool past_last_channel = (reg & 0x0F) >= kChannelCount;
  return in_channel_rows && past_last_channel ? reg - kMirrorDistance : reg;
}

void write_user_instrument_byte(OpllChip& chip, int index, std::uint8_t data) {
  decode_instrument_byte(chip.patches[0], chip.patches[1], index, data);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (chip.channel_patch[channel] != 0) continue;
    modulator_of(chip, channel).pending |= kUserInstrumentUpdates[index].modulator;
    carrier_of(chip, channel).pending |= kUserInstrumentUpdates[index].carrier;
  }
}

void write_rhythm_control(OpllChip& chip) {
  switch_rhythm_mode(chip);
  update_keys(chip);
}

// Changes the pitch only; keys are not re-evaluated.
void write_fnum_low(OpllChip& chip, int channel, std::uint8_t data) {
  const std::uint16_t fnum_bit8 = chip.regs[kBlockAndKeyRegister + channel] & kFnumBit8;
  set_channel_fnum(chip, channel, static_cast<std::uint16_t>(data + 256 * fnum_bit8));
}

void write_block_and_key(OpllChip& chip, int channel, std::uint8_t data) {
  const std::uint16_t fnum_low = chip.regs[kFnumLowRegister + channel];
  set_channel_fnum(chip, channel, static_cast<std::uint16_t>(256 * (data & kFnumBit8) + fnum_low));
  set_channel_block(chip, channel, static_cast<std::uint8_t>((data >> kBlockShift) & kBlockMask));
  set_channel_sustain(chip, channel, static_cast<std::uint8_t>((data >> kSustainShift) & 1));
  update_keys(chip);
}

// In rhythm mode channels 6-8 keep their drum instruments; the high nibble is then the
// high-hat (0x37) or tom-tom (0x38) volume, and unused in 0x36.
void write_instrument_and_volume(OpllChip& chip, int channel, std::uint8_t data) {
  if (rhythm_mode_requested(chip) && channel >= kBassDrumChannel) {
    if (channel != kBassDrumChannel) {
      set_slot_volume(modulator_of(chip, channel), volume_from_nibble(data >> 4));
    }
  } else {
    select_instrument(chip, channel, data >> 4);
  }
  set_slot_volume(carrier_of(chip, channel), volume_from_nibble(data & 0x0F));
}

bool in_channel_row(std::uint32_t reg, std::uint32_t row_start) {
  return reg >= row_start && reg < row_start + kChannelCount;
}

}  // namespace

OpllChip* create(std::uint32_t clock, std::uint32_t rate) {
  build_shared_tables();
  // Value-initialised: zero-filled, every patch half equal to the all-zero patch, mix_out 0.
  OpllChip* chip = new (std::nothrow) OpllChip{};
  if (chip == nullptr) return nullptr;
  chip->clock = clock;
  chip->rate = rate;
  reset(chip);
  chip->patches = shared_tables().builtin_patches;
  chip->settings_changed = 1;
  return chip;
}

void destroy(OpllChip* chip) {
  if (chip != nullptr) part_twins(*chip);
  delete chip;
}

void reset(OpllChip* chip) {
  if (chip == nullptr) return;
  part_twins(*chip);
  chip->pm_phase = 0;
  chip->am_phase = 0;
  chip->am_level = kTremoloTable[0];  // the depth of am_phase 0, looked up again only as it moves
  chip->noise = 1;
  chip->rhythm = 0;
  chip->key_bits = 0;
  chip->eg_counter = 0;
  chip->rate_acc = 0.0;
  chip->chip_rate = chip->clock / static_cast<double>(kClocksPerSample);
  chip->output_rate = chip->rate;
  for (int slot = 0; slot < kSlotCount; ++slot) reset_slot(chip->slots[slot], slot);
  chip->phase.fill(0);
  chip->phase_index.fill(0);
  for (int channel = 0; channel < kChannelCount; ++channel) select_instrument(*chip, channel, 0);
  for (std::uint32_t reg = 0; reg < kRegisterCount; ++reg) write_register(chip, reg, 0);
  chip->channel_out.fill(0);
}

void set_muted_outputs(OpllChip* chip, std::uint16_t muted_outputs) { chip->muted_outputs = muted_outputs; }

void write_register(OpllChip* chip, std::uint32_t reg, std::uint8_t data) {
  if (reg >= kRegisterCount) return;
  part_twins(*chip);
  reg = fold_mirror(reg);
  chip->regs[reg] = data;
  chip->settings_changed = 1;
  if (reg <= kUserInstrumentLastRegister) {
    write_user_instrument_byte(*chip, static_cast<int>(reg), data);
  } else if (reg == kRhythmControlRegister) {
    write_rhythm_control(*chip);
  } else if (reg == kTestRegister) {
    chip->test = data;
  } else if (in_channel_row(reg, kFnumLowRegister)) {
    write_fnum_low(*chip, static_cast<int>(reg - kFnumLowRegister), data);
  } else if (in_channel_row(reg, kBlockAndKeyRegister)) {
    write_block_and_key(*chip, static_cast<int>(reg - kBlockAndKeyRegister), data);
  } else if (in_channel_row(reg, kInstrumentVolumeRegister)) {
    write_instrument_and_volume(*chip, static_cast<int>(reg - kInstrumentVolumeRegister), data);
  }
}

}  // namespace opll
