// The register model: creation, reset, the register map, keys and the rhythm-mode switch.

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "opll_layout.h"
#include "opll_tables.h"
#include "synth/opll_test_support.h"

namespace {

using opll_test::OpllChipTest;

// ---- Creation and reset ----

TEST_F(OpllChipTest, CreationLeavesASilentResetChipWithTheBuiltinInstruments) {
  EXPECT_EQ(chip_->clock, opll::kPlayerClock);
  EXPECT_EQ(chip_->rate, opll::kPlayerRate);
  EXPECT_DOUBLE_EQ(chip_->chip_rate, opll::kPlayerClock / 72.0);
  EXPECT_DOUBLE_EQ(chip_->output_rate, opll::kPlayerRate);
  EXPECT_EQ(chip_->rate_acc, 0.0);
  EXPECT_EQ(chip_->noise, 1u);
  EXPECT_EQ(chip_->key_bits, 0u);
  EXPECT_EQ(chip_->rhythm, 0);
  EXPECT_EQ(chip_->mix_out, 0);
  for (int reg = 0; reg < opll::kRegisterCount; ++reg) EXPECT_EQ(chip_->regs[reg], 0) << reg;
  for (int channel = 0; channel < opll::kChannelCount; ++channel) {
    EXPECT_EQ(chip_->channel_patch[channel], 0);
    EXPECT_EQ(slot(2 * channel).patch, &chip_->patches[0]);
    EXPECT_EQ(slot(2 * channel + 1).patch, &chip_->patches[1]);
  }
  for (int number = 0; number < opll::kSlotCount; ++number) {
    EXPECT_EQ(slot(number).number, number);
    EXPECT_EQ(slot(number).type, number % 2);
    EXPECT_EQ(slot(number).eg_state, opll::kRelease);
    EXPECT_EQ(slot(number).eg_level, 127u);
  }
  // The shared tables are built before they are read.
  opll::build_shared_tables();
  const auto& builtin = opll::shared_tables().builtin_patches;
  // The comparison covers sizeof(builtin) bytes from the front of patches, so the user halves at 0
  // and 1 must equal the table's own first two entries.
  EXPECT_EQ(std::memcmp(chip_->patches.data(), builtin.data(), sizeof(builtin)), 0);
}

// Reset clears the registers, and with them every user-patch field a register fills, but leaves
// patch fields that no register holds and the built-in patches as they are.
TEST_F(OpllChipTest, ResetClearsTheUserInstrumentButReloadsNoBuiltinInstrument) {
  // All ones in registers 0x00-0x07 set every user field before the reset.
  load_user_instrument({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  chip_->patches[1].tl = 9;   // in no register: a reset keeps it
  chip_->patches[4].ar = 3;   // a built-in half changed behind the chip's back
  chip_->channel_out.fill(100);
  chip_->noise = 77;

  opll::reset(chip_);

  const OpllPatch& user_modulator = chip_->patches[0];
  EXPECT_EQ(user_modulator.mult, 0u);
  EXPECT_EQ(user_modulator.tl, 0u);
  EXPECT_EQ(user_modulator.fb, 0u);
  EXPECT_EQ(user_modulator.ar, 0u);
  EXPECT_EQ(user_modulator.rr, 0u);
  // These carrier fields come from registers 0x05 and 0x03, so the reset returns them to 0.
  EXPECT_EQ(chip_->patches[1].ar, 0u);
  EXPECT_EQ(chip_->patches[1].wave, 0u);
  EXPECT_EQ(chip_->patches[1].tl, 9u);
  EXPECT_EQ(chip_->patches[4].ar, 3u);
  // Reset also clears each channel output and reseeds the noise to 1.
  for (const std::int16_t output : chip_->channel_out) EXPECT_EQ(output, 0);
  EXPECT_EQ(chip_->noise, 1u);
}

// Passes if reset returns on a null pointer without dereferencing it.
TEST(OpllChipLifecycle, ResetIgnoresANullChip) { opll::reset(nullptr); }

// ---- Register map ----

TEST_F(OpllChipTest, RegistersFrom0x40AreIgnored) {
  // A byte copy of the whole chip, so any change, to registers or to derived state, fails the
  // final compare.
  std::vector<unsigned char> before(sizeof(OpllChip));
  std::memcpy(before.data(), chip_, sizeof(OpllChip));
  // The addresses run from 0x40 up to 0x1000, past the 8-bit range.
  for (const std::uint32_t reg : {0x40u, 0x7Fu, 0xFFu, 0x1000u}) write(reg, 0xFF);
  EXPECT_EQ(std::memcmp(before.data(), chip_, sizeof(OpllChip)), 0);
}

// One mirror address, the register 9 below it that it acts as, and the byte written.
struct MirrorCase {
  std::uint32_t mirror;
  std::uint32_t target;
  std::uint8_t data;
};

// Names the case in test listings.
void PrintTo(const MirrorCase& test, std::ostream* os) { *os << "register 0x" << std::hex << test.mirror; }

class OpllMirrorTest : public OpllChipTest, public testing::WithParamInterface<MirrorCase> {};

TEST_P(OpllMirrorTest, MirrorActsAsTheRegisterNineLowerAndIsStoredThere) {
  const MirrorCase c = GetParam();
  // A second chip takes the same byte at the target register directly and serves as the reference.
  OpllChip* direct = opll::create(opll::kPlayerClock, opll::kPlayerRate);
  opll::write_register(direct, c.target, c.data);
  write(c.mirror, c.data);
  EXPECT_EQ(chip_->regs[c.target], c.data);
  EXPECT_EQ(chip_->regs[c.mirror], 0);
  // Everything else, slots and patch pointers included, matches a direct write.
  EXPECT_EQ(std::memcmp(&chip_->regs, &direct->regs, sizeof(chip_->regs)), 0);
  EXPECT_EQ(chip_->key_bits, direct->key_bits);
  EXPECT_EQ(chip_->channel_patch, direct->channel_patch);
  for (int number = 0; number < opll::kSlotCount; ++number) {
    EXPECT_EQ(slot(number).fnum, direct->slots[number].fnum);
    EXPECT_EQ(slot(number).block_fnum, direct->slots[number].block_fnum);
    EXPECT_EQ(slot(number).key_on, direct->slots[number].key_on);
    EXPECT_EQ(slot(number).volume, direct->slots[number].volume);
    // The two chips own separate patch arrays, so patch pointers are compared as offsets from each
    // array's start.
    EXPECT_EQ(slot(number).patch - chip_->patches.data(),
              direct->slots[number].patch - direct->patches.data());
  }
  // EXPECT failures do not abort the test, so the reference chip is always destroyed.
  opll::destroy(direct);
}

// Row 0x10 mirrors run 0x19-0x1F for channels 0-6. The bytes 0x1F and 0x15 in row 0x20 both set
// the key bit, so mirrored writes must key slots just as direct ones do.
INSTANTIATE_TEST_SUITE_P(Mirrors, OpllMirrorTest,
                         testing::Values(MirrorCase{0x19, 0x10, 0xAB},
                                         MirrorCase{0x1F, 0x16, 0x55},
                                         MirrorCase{0x29, 0x20, 0x1F},
                                         MirrorCase{0x2C, 0x23, 0x15},
                                         MirrorCase{0x39, 0x30, 0x5A},
                                         MirrorCase{0x3F, 0x36, 0x7C}));

TEST_F(OpllChipTest, BlockAndKeyRegisterSetsPitchSustainAndKey) {
  write(0x13, 0x80);
  write(0x23, 0x3F);  // sustain, key, block 7, F-number bit 8
  for (const int number : {6, 7}) {
    // The low byte 0x80 plus F-number bit 8 from 0x23 gives 0x180. block_fnum packs block 7 above
    // it: 7 * 512 + 384 = 3968.
    EXPECT_EQ(slot(number).fnum, 0x180);
    EXPECT_EQ(slot(number).block, 7);
    EXPECT_EQ(slot(number).block_fnum, 7 * 512 + 0x180);
    EXPECT_EQ(slot(number).key_on, 1);
    // A key-on from Release passes through Damp before the attack.
    EXPECT_EQ(slot(number).eg_state, opll::kDamp);
  }
  // Keys and pitch reach both slots of channel 3, which are bits 6 and 7 of key_bits. Sustain
  // reaches only the carrier.
  EXPECT_EQ(slot(7).sustain_on, 1);
  EXPECT_EQ(slot(6).sustain_on, 0);
  EXPECT_EQ(chip_->key_bits, 0b11u << 6);
}

TEST_F(OpllChipTest, FnumLowRegisterChangesPitchWithoutKeyChange) {
  // Channel 2 plays instrument 1 at F-number 0x155, block 4, for 2000 samples, so the carrier has
  // left Damp.
  play(2, 1, 0x155, 4);
  render(2000);
  const std::uint8_t carrier_state = slot(5).eg_state;
  const std::uint32_t carrier_level = slot(5).eg_level;
  ASSERT_NE(carrier_state, opll::kDamp);

  // Replaces the low 8 bits only: 0x155 keeps bit 8 and becomes 0x120, so block_fnum is 4 * 512 +
  // 288 = 2336.
  write(0x12, 0x20);

  for (const int number : {4, 5}) {
    EXPECT_EQ(slot(number).fnum, 0x120);
    EXPECT_EQ(slot(number).block_fnum, 4 * 512 + 0x120);
    EXPECT_EQ(slot(number).key_on, 1);
    EXPECT_EQ(slot(number).pending & opll::kUpdatePitchDependent, opll::kUpdatePitchDependent);
  }
  // A pitch write requests a pitch-dependent update but retriggers nothing, so the carrier's
  // envelope is untouched.
  EXPECT_EQ(slot(5).eg_state, carrier_state);
  EXPECT_EQ(slot(5).eg_level, carrier_level);
  EXPECT_EQ(chip_->key_bits, 0b11u << 4);
}

TEST_F(OpllChipTest, InstrumentVolumeRegisterSelectsInstrumentAndCarrierVolume) {
  // High nibble 5 selects instrument 5, whose halves are patches 10 and 11. Low nibble 0xA sets
  // the carrier volume, stored times 4 as 40.
  write(0x32, 0x5A);
  EXPECT_EQ(chip_->channel_patch[2], 5);
  EXPECT_EQ(slot(4).patch, &chip_->patches[10]);
  EXPECT_EQ(slot(5).patch, &chip_->patches[11]);
  EXPECT_EQ(slot(4).pending, opll::kUpdateAll);
  EXPECT_EQ(slot(5).pending, opll::kUpdateAll);
  EXPECT_EQ(slot(5).volume, 40);
  EXPECT_EQ(slot(4).volume, 0);
}

// For one user instrument register, the pending masks its write must leave on the modulator and on
// the carrier of a channel playing the user instrument.
struct UserInstrumentCase {
  std::uint32_t reg;
  std::uint32_t modulator_updates;
  std::uint32_t carrier_updates;
};


// Channel 0 plays the user instrument and channel 1 instrument 3; after one sample the user
// instrument's slots have committed everything, so that a write's requests show alone.
TEST_F(OpllChipTest, UserInstrumentBytesRequestUpdatesOnlyOnChannelsPlayingIt) {
  // Register 0x03 holds fields of both halves, so it requests updates on both. Register 0x02 holds
  // only modulator fields.
  const UserInstrumentCase cases[] = {
      {0x00, 12, 0}, {0x01, 0, 12}, {0x02, 2, 0}, {0x03, 1, 3},
      {0x04, 8, 0},  {0x05, 0, 8},  {0x06, 8, 0}, {0x07, 0, 8},
  };
  for (const UserInstrumentCase& c : cases) {
    // Each case starts from a reset chip, so the previous case's writes leave nothing pending.
    opll::reset(chip_);
    load_user_instrument({0x21, 0x21, 0x20, 0x00, 0x88, 0x88, 0x44, 0x44});
    play(0, 0, 0x100, 4);
    play(1, 3, 0x100, 4);
    render(1);
    ASSERT_EQ(slot(0).pending, 0u);
    ASSERT_EQ(slot(1).pending, 0u);
    // Channel 1 may still hold requests of its own; the check is only that a user-instrument write
    // leaves them as they were.
    const std::uint32_t other_modulator_pending = slot(2).pending;
    const std::uint32_t other_carrier_pending = slot(3).pending;
    write(c.reg, 0x12);
    EXPECT_EQ(slot(0).pending, c.modulator_updates) << "register " << c.reg;
    EXPECT_EQ(slot(1).pending, c.carrier_updates) << "register " << c.reg;
    EXPECT_EQ(slot(2).pending, other_modulator_pending) << "register " << c.reg;
    EXPECT_EQ(slot(3).pending, other_carrier_pending) << "register " << c.reg;
  }
}

TEST_F(OpllChipTest, UserInstrumentBytesFillTheUserPatchHalves) {
  // 0xD5 sets AM, vibrato, KSR and multiplier 5. 0x9C gives KSL 2 and TL 0x1C. 0xDF gives carrier
  // KSL 3, both waves and feedback 7. 0x3C gives attack 3 and decay 0xC.
  load_user_instrument({0xD5, 0x2A, 0x9C, 0xDF, 0x3C, 0xA5, 0x71, 0x8E});
  const OpllPatch& modulator = chip_->patches[0];
  const OpllPatch& carrier = chip_->patches[1];
  EXPECT_EQ(modulator.am, 1u);
  EXPECT_EQ(modulator.vib, 1u);
  EXPECT_EQ(modulator.eg_type, 0u);
  EXPECT_EQ(modulator.ksr, 1u);
  EXPECT_EQ(modulator.mult, 5u);
  EXPECT_EQ(carrier.eg_type, 1u);
  EXPECT_EQ(carrier.mult, 0xAu);
  EXPECT_EQ(modulator.ksl, 2u);
  EXPECT_EQ(modulator.tl, 0x1Cu);
  EXPECT_EQ(carrier.ksl, 3u);
  EXPECT_EQ(carrier.wave, 1u);
  EXPECT_EQ(modulator.wave, 1u);
  EXPECT_EQ(modulator.fb, 7u);
  EXPECT_EQ(modulator.ar, 3u);
  EXPECT_EQ(modulator.dr, 0xCu);
  EXPECT_EQ(carrier.ar, 0xAu);
  EXPECT_EQ(carrier.dr, 5u);
  EXPECT_EQ(modulator.sl, 7u);
  EXPECT_EQ(modulator.rr, 1u);
  EXPECT_EQ(carrier.sl, 8u);
  EXPECT_EQ(carrier.rr, 0xEu);
  // No register fills the carrier's TL or feedback, so both stay 0.
  EXPECT_EQ(carrier.tl, 0u);
  EXPECT_EQ(carrier.fb, 0u);
}

TEST_F(OpllChipTest, TestRegisterIsKept) {
  write(0x0F, 0x0B);
  EXPECT_EQ(chip_->test, 0x0B);
}

// ---- Keys ----

// The modulator keeps its state and, no longer keyed, holds its envelope still.
TEST_F(OpllChipTest, KeyOffReleasesTheCarrierWhileTheModulatorKeepsItsState) {
  // Both halves get attack 0xA, decay 2, sustain level 4 and release 4.
  load_user_instrument({0x01, 0x01, 0x00, 0x00, 0xA2, 0xA2, 0x44, 0x44});
  play(0, 0, 0x100, 4);
  render(3000);
  const std::uint8_t modulator_state = slot(0).eg_state;
  const std::uint32_t modulator_level = slot(0).eg_level;
  // After 3000 samples the modulator must be past its key-on and not yet in Release.
  ASSERT_NE(modulator_state, opll::kRelease);

  key_off(0);

  EXPECT_EQ(slot(0).key_on, 0);
  // Only the carrier enters Release and asks for its envelope rate to be recomputed.
  EXPECT_EQ(slot(0).eg_state, modulator_state);
  EXPECT_EQ(slot(1).key_on, 0);
  EXPECT_EQ(slot(1).eg_state, opll::kRelease);
  EXPECT_NE(slot(1).pending & opll::kUpdateEnvelopeRate, 0u);

  // Over 20000 more samples the modulator's level does not move, while the carrier's climbs above
  // it.
  render(20000);
  EXPECT_EQ(slot(0).eg_state, modulator_state);
  EXPECT_EQ(slot(0).eg_level, modulator_level);
  EXPECT_GT(slot(1).eg_level, modulator_level);
}

TEST_F(OpllChipTest, SustainBitGoesToTheCarrierOnly) {
  // Bit 5 of a 0x2x register is sustain. Outside rhythm mode only slot 1, the carrier, takes it.
  write(0x20, 0x20);
  EXPECT_EQ(slot(1).sustain_on, 1);
  EXPECT_EQ(slot(0).sustain_on, 0);
}

// ---- Rhythm mode ----

class OpllRhythmTest : public OpllChipTest {
 protected:
  // Instruments 1, 3, 5 and volumes 2, 4, 6 on channels 6-8, high nibbles kept for rhythm mode.
  void SetUp() override {
    // The base SetUp must run first, so the chip exists before the writes.
    OpllChipTest::SetUp();
    write(0x36, 0x12);
    write(0x37, 0x34);
    write(0x38, 0x56);
  }
};

TEST_F(OpllRhythmTest, EnteringGivesTheDrumsTheirInstrumentsRolesAndVolumes) {
  // Bit 5 of 0x0E switches rhythm mode on, moving channels 6-8 to the drum patches 16-18.
  write(0x0E, 0x20);
  EXPECT_EQ(chip_->rhythm, 1);
  EXPECT_EQ(chip_->channel_patch[6], 16);
  EXPECT_EQ(chip_->channel_patch[7], 17);
  EXPECT_EQ(chip_->channel_patch[8], 18);
  // Slots 12 and 13 stay a modulator-carrier pair for the bass drum, while 14-17 become single
  // slots of type 3.
  EXPECT_EQ(slot(12).type, 0);
  EXPECT_EQ(slot(13).type, 1);
  for (const int number : {14, 15, 16, 17}) EXPECT_EQ(slot(number).type, 3) << number;
  EXPECT_EQ(slot(14).keep_phase, 1);
  EXPECT_EQ(slot(15).keep_phase, 0);
  EXPECT_EQ(slot(16).keep_phase, 0);
  EXPECT_EQ(slot(17).keep_phase, 1);
  EXPECT_EQ(slot(14).volume, 3 * 4);  // high nibble of 0x37
  EXPECT_EQ(slot(16).volume, 5 * 4);  // high nibble of 0x38
  // The low nibbles set the other two drums: 4 from 0x37 for slot 15 and 6 from 0x38 for slot 17,
  // each times 4.
  EXPECT_EQ(slot(15).volume, 4 * 4);
  EXPECT_EQ(slot(17).volume, 6 * 4);
}

TEST_F(OpllRhythmTest, EnteringKeysNothingByItself) {
  write(0x0E, 0x20);
  // Entering rhythm mode sets no key bits; each drum needs its own bit.
  EXPECT_EQ(chip_->key_bits, 0u);
  for (int number = 0; number < opll::kSlotCount; ++number) EXPECT_EQ(slot(number).key_on, 0);
}

struct RhythmKeyCase {
  std::uint8_t bit;
  std::uint32_t slots;
};


TEST_F(OpllRhythmTest, EachDrumBitKeysItsSlotsInTheSameWrite) {
  // 0x10 keys both bass drum slots, 12 and 13. 0x01, 0x08, 0x04 and 0x02 key single slots 14 to 17
  // in that order.
  const RhythmKeyCase cases[] = {
      {0x10, 0b11u << 12}, {0x01, 1u << 14}, {0x08, 1u << 15}, {0x04, 1u << 16}, {0x02, 1u << 17}};
  for (const RhythmKeyCase& c : cases) {
    // Writing 0 first leaves rhythm mode and clears every drum key, so each case starts unkeyed.
    write(0x0E, 0x00);
    // The mode bit and the drum bit arrive in one byte, and the keys take effect in that same
    // write.
    write(0x0E, static_cast<std::uint8_t>(0x20 | c.bit));
    EXPECT_EQ(chip_->key_bits, c.slots) << "bit " << int{c.bit};
    for (int number = 12; number < 18; ++number) {
      EXPECT_EQ(slot(number).key_on, (c.slots >> number) & 1) << "bit " << int{c.bit};
    }
  }
}

// Keyed off through 0x0E, which touches no pitch, the bass drum's modulator shows that a
// key-off alone requests nothing of a modulator.
TEST_F(OpllRhythmTest, BassDrumKeyOffLeavesItsModulatorUntouched) {
  // The rhythm bit plus 0x10 keys the bass drum. 500 samples let both slots commit their requests.
  write(0x0E, 0x30);
  render(500);
  ASSERT_EQ(slot(12).pending, 0u);
  const std::uint8_t modulator_state = slot(12).eg_state;

  write(0x0E, 0x20);

  EXPECT_EQ(slot(12).key_on, 0);
  EXPECT_EQ(slot(12).eg_state, modulator_state);
  // The modulator gets no request. The carrier alone enters Release with just the envelope-rate
  // request.
  EXPECT_EQ(slot(12).pending, 0u);
  EXPECT_EQ(slot(13).eg_state, opll::kRelease);
  EXPECT_EQ(slot(13).pending, opll::kUpdateEnvelopeRate);
}

TEST_F(OpllRhythmTest, DrumBitsAreIgnoredOutsideRhythmMode) {
  // 0x1F sets all five drum bits but not bit 5, so no drum is keyed.
  write(0x0E, 0x1F);
  EXPECT_EQ(chip_->key_bits, 0u);
  EXPECT_EQ(chip_->rhythm, 0);
}

TEST_F(OpllRhythmTest, ASlotKeyedByItsChannelAndItsDrumBitStaysOnWhileEitherIsSet) {
  write(0x0E, 0x21);  // high hat
  write(0x27, 0x10);  // channel 7 keyed too
  // Slot 14, channel 7's modulator, stays on after the drum bit clears, because the channel key
  // still holds it.
  write(0x0E, 0x20);
  EXPECT_EQ(slot(14).key_on, 1);
  write(0x27, 0x00);
  // With both sources clear, the slot goes off and into Release.
  EXPECT_EQ(slot(14).key_on, 0);
  EXPECT_EQ(slot(14).eg_state, opll::kRelease);
}

TEST_F(OpllRhythmTest, VolumeRegistersSetDrumVolumesWithoutChangingInstruments) {
  write(0x0E, 0x20);
  // In rhythm mode the high nibble 0xD of 0x36 changes no instrument; only its low nibble reaches
  // slot 13's volume.
  write(0x36, 0xDE);
  write(0x37, 0x9A);
  write(0x38, 0xBC);
  EXPECT_EQ(chip_->channel_patch[6], 16);
  EXPECT_EQ(chip_->channel_patch[7], 17);
  EXPECT_EQ(chip_->channel_patch[8], 18);
  EXPECT_EQ(slot(12).volume, 0);       // 0x36: bass drum volume only
  EXPECT_EQ(slot(13).volume, 0xE * 4);
  EXPECT_EQ(slot(14).volume, 0x9 * 4);  // high hat
  EXPECT_EQ(slot(15).volume, 0xA * 4);  // snare drum
  EXPECT_EQ(slot(16).volume, 0xB * 4);  // tom-tom
  EXPECT_EQ(slot(17).volume, 0xC * 4);  // top cymbal
}

TEST_F(OpllRhythmTest, LeavingReselectsInstrumentsFromTheStoredHighNibbles) {
  // High nibbles written during rhythm mode are kept in the registers and take effect on leaving.
  write(0x0E, 0x20);
  write(0x36, 0xD0);
  write(0x37, 0x90);
  write(0x38, 0xB0);
  write(0x0E, 0x00);
  EXPECT_EQ(chip_->rhythm, 0);
  EXPECT_EQ(chip_->channel_patch[6], 0xD);
  EXPECT_EQ(chip_->channel_patch[7], 0x9);
  EXPECT_EQ(chip_->channel_patch[8], 0xB);
  // Slot 14, channel 7's modulator, points at the first half of instrument 9, which is
  // patches[18].
  EXPECT_EQ(slot(14).patch, &chip_->patches[2 * 0x9]);
  for (const int number : {14, 15, 16, 17}) {
    // Types return to modulator and carrier by parity, and keep_phase is cleared.
    EXPECT_EQ(slot(number).type, number % 2) << number;
    EXPECT_EQ(slot(number).keep_phase, 0) << number;
  }
}

TEST_F(OpllRhythmTest, SustainBitReachesTheHighHatAndTomTomSlots) {
  // Sustain bits on channels 7 and 8 reach all four single slots, 14-17, while outside rhythm mode
  // only carriers take sustain.
  write(0x0E, 0x20);
  write(0x27, 0x20);
  write(0x28, 0x20);
  for (const int number : {14, 15, 16, 17}) EXPECT_EQ(slot(number).sustain_on, 1) << number;
}

}  // namespace
