// The synthesis: envelopes, operators, pitch, test bits, feedback, mixing and the request loop.

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "opll_layout.h"
#include "opll_synthesis.h"
#include "opll_tables.h"
#include "synth/opll_test_support.h"

namespace {

using opll_test::kPureSineInstrument;
using opll_test::OpllChipTest;
using opll_test::ScoreRandom;

const opll::OpllTables& tables() {
  opll::build_shared_tables();
  return opll::shared_tables();
}

// ---- Envelope ----

struct EnvelopeCase {
  std::string name;
  std::uint8_t carrier_flags;         // register 0x01
  std::uint8_t carrier_attack_decay;  // register 0x05
  std::uint16_t fnum;
  int block;
  std::vector<std::uint8_t> states;  // the carrier's states, in order of appearance
};

// Names the case in test listings.
void PrintTo(const EnvelopeCase& test, std::ostream* os) { *os << test.name; }

class OpllEnvelopeTest : public OpllChipTest, public testing::WithParamInterface<EnvelopeCase> {
 protected:
  // Records each state the carrier of channel 0 enters, until it reaches `last` or the time
  // runs out.
  std::vector<std::uint8_t> carrier_states_until(std::uint8_t last) {
    std::vector<std::uint8_t> states = {slot(1).eg_state};
    for (int sample = 0; sample < 400000 && states.back() != last; ++sample) {
      opll::calc(chip_);
      if (slot(1).eg_state != states.back()) states.push_back(slot(1).eg_state);
    }
    return states;
  }
};

TEST_P(OpllEnvelopeTest, KeyOnPassesDampThenAttackDecaySustain) {
  const EnvelopeCase& c = GetParam();
  load_user_instrument(kPureSineInstrument);
  write(0x01, c.carrier_flags);
  write(0x05, c.carrier_attack_decay);
  write(0x07, 0x47);  // sustain level 4, release rate 7
  play(0, 0, c.fnum, c.block);

  EXPECT_EQ(carrier_states_until(opll::kSustain), c.states);
  EXPECT_EQ(slot(1).eg_level >> 3, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    AttackRates, OpllEnvelopeTest,
    testing::Values(
        EnvelopeCase{"Rate10", 0x21, 0xA6, 0x100, 4,
                     {opll::kDamp, opll::kAttack, opll::kDecay, opll::kSustain}},
        EnvelopeCase{"Rate14", 0x21, 0xE6, 0x1FF, 7,
                     {opll::kDamp, opll::kAttack, opll::kDecay, opll::kSustain}},
        EnvelopeCase{"Rate15SkipsAttack", 0x21, 0xF6, 0x100, 4,
                     {opll::kDamp, opll::kDecay, opll::kSustain}},
        // Key scale rate lifts 14 to 15 at block 7.
        EnvelopeCase{"Rate14WithKeyScaleSkipsAttack", 0x31, 0xE6, 0x1FF, 7,
                     {opll::kDamp, opll::kDecay, opll::kSustain}}),
    [](const testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

TEST_F(OpllChipTest, KeyOffReleasesToSilence) {
  load_user_instrument(kPureSineInstrument);
  write(0x07, 0x08);  // release rate 8
  play(0, 0, 0x100, 4);
  render(1000);
  ASSERT_EQ(slot(1).eg_state, opll::kSustain);
  key_off(0);
  EXPECT_EQ(slot(1).eg_state, opll::kRelease);
  render(100000);
  EXPECT_EQ(slot(1).eg_state, opll::kRelease);
  EXPECT_EQ(slot(1).eg_level, 127u);
  EXPECT_EQ(chip_->channel_out[0], 0);
}

// Retriggering a sounding note fades it through Damp; when the attack starts, the carrier's
// and the modulator's phases start again from 0.
TEST_F(OpllChipTest, RetriggerDampsToNearSilenceAndRestartsThePhases) {
  load_user_instrument(kPureSineInstrument);
  write(0x05, 0xA0);  // carrier attack 10
  play(0, 0, 0x100, 4);
  render(5000);
  ASSERT_EQ(slot(1).eg_level, 0u);
  key_off(0);
  write(0x20, 0x19);  // key on again: block 4, F-number 0x100
  ASSERT_EQ(slot(1).eg_state, opll::kDamp);

  int samples = 0;
  while (slot(1).eg_state == opll::kDamp && samples < 10000) {
    opll::calc(chip_);
    ++samples;
  }
  EXPECT_GT(samples, 10);
  EXPECT_EQ(slot(1).eg_state, opll::kAttack);
  EXPECT_GE(slot(1).eg_level, 123u);
  EXPECT_EQ(chip_->phase[1], 4096u);  // cleared, then one step: 0x100 * 2 * 2 << 4 >> 2
  EXPECT_EQ(chip_->phase[0], 0u);     // cleared after its own step of this sample
}

// A modulator leaving Damp clears no phase; only its carrier's start does. Here the carrier,
// released to silence, leaves Damp at once while the modulator, still at full level, takes a
// while; its phase must run on through its own Damp exit.
TEST_F(OpllChipTest, ModulatorLeavingDampClearsNoPhase) {
  load_user_instrument({0x21, 0x01, 0x3F, 0x00, 0xF0, 0xFF, 0x00, 0x0F});
  play(0, 0, 0x100, 4);
  render(2000);
  key_off(0);
  render(2000);
  ASSERT_EQ(slot(0).eg_level, 0u);
  ASSERT_EQ(slot(1).eg_level, 127u);

  write(0x20, 0x19);  // key on again
  constexpr std::uint32_t kStep = 4096;  // one phase step at F-number 0x100, block 4
  int samples = 0;
  bool carrier_started = false;
  while (slot(0).eg_state == opll::kDamp && samples < 10000) {
    const std::uint32_t modulator_phase = chip_->phase[0];
    opll::calc(chip_);
    ++samples;
    if (!carrier_started && slot(1).eg_state != opll::kDamp) {
      carrier_started = true;
      ASSERT_EQ(chip_->phase[0], 0u);
    } else {
      ASSERT_EQ(chip_->phase[0], (modulator_phase + kStep) & 0x7FFFF) << "sample " << samples;
    }
  }
  EXPECT_TRUE(carrier_started);
  EXPECT_NE(slot(0).eg_state, opll::kDamp);
}

// ---- Noise ----

// The single step: when bit 0 is set, toggle bits 23 and 9; then shift right by one.
std::uint32_t noise_after_single_steps(std::uint32_t noise, int steps) {
  for (int step = 0; step < steps; ++step) {
    if (noise & 1) noise ^= 0x800200;
    noise >>= 1;
  }
  return noise;
}

TEST(OpllNoise, SeveralStepsAtOnceEqualSingleSteps) {
  std::uint32_t noise = 1;
  for (int round = 0; round < 2000; ++round) {
    for (const int steps : {1, 2, 5, 9, 10, 14, 18}) {
      ASSERT_EQ(opll::advance_noise(noise, steps), noise_after_single_steps(noise, steps))
          << "noise " << noise << " steps " << steps;
    }
    noise = noise_after_single_steps(noise, 18);
  }
}

// ---- Operator output ----

TEST(OpllOperator, SilentAboveEgLevel123) {
  OpllSlot slot{};
  for (const auto* wave : {tables().full_sine.data(), tables().half_sine.data()}) {
    slot.wave_table = wave;
    for (std::uint32_t eg_level = 124; eg_level <= 127; ++eg_level) {
      slot.eg_level = eg_level;
      for (std::uint32_t index = 0; index < 1024; ++index) {
        ASSERT_EQ(opll::operator_output(tables(), slot, index, 0), 0) << eg_level << " " << index;
      }
    }
  }
}

TEST(OpllOperator, NegativeHalfWaveNeverReachesZeroWhileAudible) {
  OpllSlot slot{};
  slot.wave_table = tables().full_sine.data();
  for (const std::uint16_t level_offset : {0, 60, 240}) {
    slot.level_offset = level_offset;
    for (std::uint32_t eg_level = 0; eg_level <= 123; ++eg_level) {
      slot.eg_level = eg_level;
      for (std::uint32_t index = 0; index < 512; ++index) {
        const std::int32_t positive = opll::operator_output(tables(), slot, index, 13);
        const std::int32_t negative = opll::operator_output(tables(), slot, 512 + index, 13);
        ASSERT_GE(positive, 0);
        ASSERT_LE(negative, -2) << eg_level << " " << index;
      }
    }
  }
}

TEST(OpllOperator, FullLevelPeaksAtItsRange) {
  OpllSlot slot{};
  slot.wave_table = tables().full_sine.data();
  slot.eg_level = 0;
  EXPECT_EQ(opll::operator_output(tables(), slot, 255, 0), 4084);
  EXPECT_EQ(opll::operator_output(tables(), slot, 767, 0), -4086);
}

// ---- Pitch ----

struct PitchCase {
  std::uint16_t fnum;
  int block;
};

// Names the case in test listings.
void PrintTo(const PitchCase& test, std::ostream* os) { *os << "F-number " << test.fnum << " block " << test.block; }

class OpllPitchTest : public OpllChipTest, public testing::WithParamInterface<PitchCase> {};

// Fundamental from the rising zero crossings of one second of output.
TEST_P(OpllPitchTest, SustainedSineSoundsAtFnumTimesRateOverTwoToNineteenMinusBlock) {
  const PitchCase c = GetParam();
  load_user_instrument(kPureSineInstrument);
  play(0, 0, c.fnum, c.block);
  render(100);
  const std::vector<std::int16_t> output = render(opll::kPlayerRate);

  int first_crossing = -1;
  int last_crossing = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < output.size(); ++i) {
    if (output[i - 1] <= 0 && output[i] > 0) {
      if (first_crossing < 0) first_crossing = static_cast<int>(i);
      last_crossing = static_cast<int>(i);
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 10);
  const double measured =
      (crossings - 1) * static_cast<double>(opll::kPlayerRate) / (last_crossing - first_crossing);
  const double expected = c.fnum * 49716.0 / std::pow(2.0, 19 - c.block);
  EXPECT_NEAR(measured, expected, expected * 1e-3) << "fnum " << c.fnum << " block " << c.block;
}

INSTANTIATE_TEST_SUITE_P(Notes, OpllPitchTest,
                         testing::Values(PitchCase{0x0AC, 2}, PitchCase{0x16B, 3},
                                         PitchCase{0x100, 4}, PitchCase{0x1C0, 5},
                                         PitchCase{0x120, 6}, PitchCase{0x0F0, 7}));

// ---- Test register ----

TEST_F(OpllChipTest, TestBit0ForcesEveryEnvelopeToFullLevel) {
  load_user_instrument(kPureSineInstrument);
  write(0x05, 0xFA);  // decay rate 10
  write(0x07, 0x47);
  play(0, 0, 0x100, 4);
  render(2000);
  ASSERT_GT(slot(1).eg_level, 0u);
  write(0x0F, 0x01);
  render(1);
  for (int number = 0; number < opll::kSlotCount; ++number) EXPECT_EQ(slot(number).eg_level, 0u);
}

TEST_F(OpllChipTest, TestBit1HoldsBothLfosAtZero) {
  render(20000);
  ASSERT_GT(chip_->am_level, 0);
  write(0x0F, 0x02);
  render(5000);
  EXPECT_EQ(chip_->pm_phase, 0u);
  EXPECT_EQ(chip_->am_phase, 0);
  EXPECT_EQ(chip_->am_level, 0);
}

TEST_F(OpllChipTest, TestBit2HoldsThePhaseAtOneStep) {
  load_user_instrument(kPureSineInstrument);
  play(0, 0, 0x100, 4);
  write(0x0F, 0x04);
  for (int sample = 0; sample < 100; ++sample) {
    opll::calc(chip_);
    ASSERT_EQ(chip_->phase[1], 4096u);
    ASSERT_EQ(chip_->phase_index[1], 8u);
  }
}

TEST_F(OpllChipTest, TestBit3SpeedsUpBothLfos) {
  write(0x0F, 0x08);
  render(300);
  EXPECT_EQ(chip_->pm_phase, 300u * 1024);
  EXPECT_EQ(chip_->am_phase, 300 * 64);
  EXPECT_EQ(chip_->am_level, opll::kTremoloTable[300 % 210]);
}

// ---- Channels and mix ----

struct FeedbackCase {
  std::uint8_t feedback;
  int shift;  // of the sum of the last two outputs; 0 for none
};

// Names the case in test listings.
void PrintTo(const FeedbackCase& test, std::ostream* os) { *os << "feedback " << int{test.feedback}; }

class OpllFeedbackTest : public OpllChipTest, public testing::WithParamInterface<FeedbackCase> {};

TEST_P(OpllFeedbackTest, ModulatorReadsItsWaveOffsetByItsLastTwoOutputs) {
  const FeedbackCase c = GetParam();
  load_user_instrument({0x21, 0x21, 0x00, c.feedback, 0xF0, 0xF0, 0x00, 0x00});
  play(0, 0, 0x100, 4);
  render(10);
  int samples_moved_by_feedback = 0;
  for (int sample = 0; sample < 2000; ++sample) {
    const std::int32_t latest = slot(0).output[0];
    const std::int32_t previous = slot(0).output[1];
    opll::calc(chip_);
    const std::int32_t offset = c.shift ? (latest + previous) >> c.shift : 0;
    const std::int32_t expected = opll::operator_output(
        tables(), slot(0), (chip_->phase_index[0] + offset) & 1023, 0);
    ASSERT_EQ(slot(0).output[0], expected) << "sample " << sample;
    ASSERT_EQ(slot(0).output[1], latest);
    if (offset & 1023) ++samples_moved_by_feedback;
  }
  EXPECT_EQ(samples_moved_by_feedback > 0, c.shift != 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, OpllFeedbackTest,
                         testing::Values(FeedbackCase{0, 0}, FeedbackCase{1, 8},
                                         FeedbackCase{7, 2}));

// The output of a channel's carrier in the latest sample: its wave read at its phase moved by
// its modulator's latest output (lowest bit cleared), under its attenuation.
std::int32_t carrier_output(const OpllChip& chip, int channel) {
  const OpllSlot& modulator = chip.slots[2 * channel];
  const OpllSlot& carrier = chip.slots[2 * channel + 1];
  const std::uint32_t index =
      (chip.phase_index[carrier.number] + static_cast<std::uint32_t>(modulator.output[0] & ~1)) & 1023;
  return opll::operator_output(tables(), carrier, index, chip.am_level & carrier.tremolo_mask);
}

TEST_F(OpllChipTest, FmChannelOutputIsTheNegatedHalvedCarrier) {
  for (int channel = 0; channel < opll::kChannelCount; ++channel) {
    play(channel, channel + 1, static_cast<std::uint16_t>(0x100 + 16 * channel), 4);
  }
  for (int sample = 0; sample < 2000; ++sample) {
    opll::calc(chip_);
    for (int channel = 0; channel < opll::kChannelCount; ++channel) {
      ASSERT_EQ(chip_->channel_out[channel], (-carrier_output(*chip_, channel)) >> 1)
          << "sample " << sample << " channel " << channel;
    }
  }
}

TEST_F(OpllChipTest, BassDrumOutputIsTheCarrierUnchanged) {
  write(0x16, 0x20);
  write(0x26, 0x05);
  write(0x0E, 0x30);
  bool sounded = false;
  for (int sample = 0; sample < 2000; ++sample) {
    opll::calc(chip_);
    const std::int32_t expected = carrier_output(*chip_, opll::kBassDrumChannel);
    ASSERT_EQ(chip_->channel_out[opll::kBassDrumOutput], expected) << "sample " << sample;
    sounded = sounded || expected != 0;
  }
  EXPECT_TRUE(sounded);
}

TEST_F(OpllChipTest, MixWrapsInSixteenBitsInsteadOfSaturating) {
  // Silent melodic channels; the rhythm outputs are not recomputed outside rhythm mode.
  for (int output = opll::kBassDrumOutput; output < opll::kOutputCount; ++output) {
    chip_->channel_out[output] = 20000;
  }
  EXPECT_EQ(opll::calc(chip_), static_cast<std::int16_t>(100000 - 131072));
}

TEST_F(OpllChipTest, EnteringRhythmModeLeavesChannel9LastOutputInTheMix) {
  load_user_instrument(kPureSineInstrument);
  play(8, 0, 0x100, 4);
  render(150);  // a quarter period past the start: well away from 0
  const std::int16_t last_output = chip_->channel_out[8];
  ASSERT_NE(last_output, 0);

  write(0x0E, 0x20);
  for (int sample = 0; sample < 1000; ++sample) {
    const std::int16_t mixed = opll::calc(chip_);
    ASSERT_EQ(chip_->channel_out[8], last_output);
    int sum = 0;
    for (const std::int16_t output : chip_->channel_out) sum += output;
    ASSERT_EQ(mixed, static_cast<std::int16_t>(sum));
  }
}

// ---- Sample requests ----

TEST_F(OpllChipTest, FirstRequestRunsOneChipSampleAndKeepsTheRemainder) {
  opll::calc(chip_);
  EXPECT_EQ(chip_->eg_counter, 1u);
  EXPECT_DOUBLE_EQ(chip_->rate_acc, opll::kPlayerRate - opll::kPlayerClock / 72.0);
}

TEST_F(OpllChipTest, RequestWithAFullAccumulatorRunsNoChipSample) {
  load_user_instrument(kPureSineInstrument);
  play(0, 0, 0x100, 4);
  const std::int16_t previous = render(150).back();
  ASSERT_NE(previous, 0);
  const std::uint32_t counter = chip_->eg_counter;
  chip_->rate_acc = chip_->chip_rate;

  EXPECT_EQ(opll::calc(chip_), previous);
  EXPECT_EQ(chip_->eg_counter, counter);
  EXPECT_EQ(chip_->rate_acc, 0.0);
}

// With the player's clock and rate the accumulator gains 0.0972 per request and reaches the
// chip rate once in about 511,364 requests.
TEST_F(OpllChipTest, OneRequestInAbout511364RunsNoChipSample) {
  load_user_instrument(kPureSineInstrument);
  play(0, 0, 0x100, 4);
  std::vector<int> idle_requests;
  std::int16_t previous = 0;
  bool idle_returned_previous = false;
  for (int request = 1; request <= 520000; ++request) {
    const std::uint32_t counter = chip_->eg_counter;
    const std::int16_t sample = opll::calc(chip_);
    if (chip_->eg_counter == counter) {
      idle_requests.push_back(request);
      idle_returned_previous = sample == previous && sample != 0;
    } else {
      ASSERT_EQ(chip_->eg_counter, counter + 1);
    }
    previous = sample;
  }
  ASSERT_EQ(idle_requests.size(), 1u);
  EXPECT_NEAR(idle_requests[0], 511364, 5);
  EXPECT_TRUE(idle_returned_previous);
}

// ---- Reproducibility ----

// FNV-1a over the bytes of the samples, low byte first.
class SampleChecksum {
 public:
  void add(std::int16_t sample) {
    for (const int shift : {0, 8}) {
      value_ ^= (static_cast<std::uint16_t>(sample) >> shift) & 0xFF;
      value_ *= 16777619u;
    }
  }
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 2166136261u;
};

// A fixed score using every voice, the LFOs and a mid-song rhythm switch. The checksum guards
// against any change in the output: the audio must stay bit for bit the same.
TEST_F(OpllChipTest, ScoreRendersToItsKnownChecksum) {
  SampleChecksum checksum;
  load_user_instrument({0xE2, 0x61, 0x15, 0x1C, 0xF3, 0xC4, 0x23, 0x45});
  for (int tick = 0; tick < 600; ++tick) {
    const int channel = tick % 9;
    if (tick == 300) write(0x0E, 0x20);
    if (chip_->rhythm && channel >= 6) {
      write(0x0E, static_cast<std::uint8_t>(0x20 | (tick & 0x1F)));
      write(0x36 + channel - 6, static_cast<std::uint8_t>(tick * 7));
    } else {
      key_off(channel);
      play(channel, (tick * 5) % 16, static_cast<std::uint16_t>(0x80 + (tick * 37) % 0x180),
           1 + tick % 7, tick % 3 == 0);
    }
    for (int sample = 0; sample < 829; ++sample) checksum.add(opll::calc(chip_));
  }
  EXPECT_EQ(checksum.value(), 1857569094u);
}

class OpllRandomScoreTest : public OpllChipTest {
 protected:
  // A channel register, now and then written through its mirror 9 higher.
  void write_channel_register(std::uint32_t row, std::uint8_t data) {
    const std::uint32_t channel = random_.below(opll::kChannelCount);
    const bool mirrored = channel < 7 && random_.one_in(8);
    write(row + channel + (mirrored ? 9 : 0), data);
  }

  // A random byte to one of `count` registers from `first`. The byte is drawn before the
  // register: the order in which the checksum was recorded, kept the same on every compiler.
  void write_random_byte(std::uint32_t first, std::uint32_t count) {
    const std::uint8_t data = random_.byte();
    write(first + random_.below(count), data);
  }

  // One write of a kind drawn at random: user instrument bytes (every field of both halves),
  // instruments and volumes, F-numbers alone, blocks with keys and sustain, the rhythm
  // register with every drum, the test bits (briefly), keys off everywhere, whole chords,
  // and registers that hold nothing or are ignored.
  void write_random_register() {
    const std::uint32_t kind = random_.below(100);
    if (kind < 15) {
      write_random_byte(0x00, 8);
    } else if (kind < 30) {
      write_channel_register(0x30, random_.byte());
    } else if (kind < 42) {
      write_channel_register(0x10, random_.byte());
    } else if (kind < 70) {
      const std::uint8_t key = random_.below(4) != 0 ? 0x10 : 0x00;
      write_channel_register(0x20, static_cast<std::uint8_t>((random_.byte() & 0x2F) | key));
    } else if (kind < 82) {
      const std::uint8_t rhythm = random_.below(3) != 0 ? 0x20 : 0x00;
      write(0x0E, static_cast<std::uint8_t>(random_.below(0x40) | rhythm));
    } else if (kind < 84) {
      const bool any_bits = random_.one_in(2);
      write(0x0F, any_bits ? random_.byte() : static_cast<std::uint8_t>(1 << random_.below(4)));
    } else if (kind < 90) {
      write(0x0F, 0);
    } else if (kind < 94) {
      for (std::uint32_t channel = 0; channel < opll::kChannelCount; ++channel) {
        write(0x20 + channel, static_cast<std::uint8_t>(chip_->regs[0x20 + channel] & ~0x10));
      }
      write(0x0E, static_cast<std::uint8_t>(chip_->regs[0x0E] & 0x20));
    } else if (kind < 97) {
      for (std::uint32_t channel = 0; channel < opll::kChannelCount; ++channel) {
        write(0x30 + channel, random_.byte());
        write(0x10 + channel, random_.byte());
        write(0x20 + channel, static_cast<std::uint8_t>(0x10 | random_.below(0x40)));
      }
    } else {
      write_random_byte(0x08, 6);
      write_random_byte(0x40, 0xC0);
    }
  }

  // Mostly up to 4096 samples, now and then up to 65536: long enough for envelopes to end.
  std::uint32_t random_wait() {
    const std::uint32_t bits = random_.below(random_.one_in(10) ? 17 : 13);
    return 1 + (random_.next() & ((1u << bits) - 1));
  }

  ScoreRandom random_;
};

// Random writes at random times over about 1.7 million samples (two of the requests run no
// chip sample), with a reset along the way: envelopes, rates and levels change mid-note and
// every derived value must follow. The checksum guards against any change in the output.
TEST_F(OpllRandomScoreTest, RendersToItsKnownChecksum) {
  constexpr int kEvents = 3000;
  constexpr int kResetEvent = 2500;
  SampleChecksum checksum;
  for (int event = 0; event < kEvents; ++event) {
    if (event == kResetEvent) opll::reset(chip_);
    const std::uint32_t writes = random_.below(5);
    for (std::uint32_t write = 0; write < writes; ++write) write_random_register();
    const std::uint32_t wait = random_wait();
    for (std::uint32_t sample = 0; sample < wait; ++sample) checksum.add(opll::calc(chip_));
  }
  EXPECT_EQ(checksum.value(), 4184173213u);
}

// The 16-bit wrapped sum of the outputs outside `muted`.
std::int16_t sum_of_outputs(const OpllChip& chip, std::uint16_t muted) {
  int sum = 0;
  for (int output = 0; output < opll::kOutputCount; ++output) {
    if (((muted >> output) & 1) == 0) sum += chip.channel_out[output];
  }
  return static_cast<std::int16_t>(sum);
}

// The same random score with a different set of outputs muted at every event, none at the
// first, all at some: each sample leaves the muted outputs out, and the chip runs exactly as it
// does unmuted (the sum of all its outputs still gives the score's known checksum).
TEST_F(OpllRandomScoreTest, MutedOutputsLeaveTheMixWhileTheChipRunsOnUnchanged) {
  constexpr int kEvents = 3000;
  constexpr int kResetEvent = 2500;
  constexpr std::uint16_t kAllOutputs = (1u << opll::kOutputCount) - 1;
  SampleChecksum unmuted_checksum;
  for (int event = 0; event < kEvents; ++event) {
    if (event == kResetEvent) opll::reset(chip_);
    const std::uint16_t muted =
        event % 7 == 6 ? kAllOutputs : static_cast<std::uint16_t>((static_cast<std::uint32_t>(event) * 2654435761u >> 11) & kAllOutputs);
    opll::set_muted_outputs(chip_, muted);
    const std::uint32_t writes = random_.below(5);
    for (std::uint32_t write = 0; write < writes; ++write) write_random_register();
    const std::uint32_t wait = random_wait();
    for (std::uint32_t sample = 0; sample < wait; ++sample) {
      const std::int16_t heard = opll::calc(chip_);
      ASSERT_EQ(heard, sum_of_outputs(*chip_, muted)) << "event " << event;
      unmuted_checksum.add(sum_of_outputs(*chip_, 0));
    }
  }
  EXPECT_EQ(unmuted_checksum.value(), 4184173213u);
}

// Every slot's cached attenuation stays the one its level, level offset and tremolo give,
// through random writes and after every sample. Rhythm single slots sound without tremolo.
TEST_F(OpllRandomScoreTest, SlotsKeepTheirAttenuationCurrent) {
  constexpr int kEvents = 300;
  for (int event = 0; event < kEvents; ++event) {
    const std::uint32_t writes = random_.below(5);
    for (std::uint32_t write = 0; write < writes; ++write) write_random_register();
    const std::uint32_t wait = random_wait();
    for (std::uint32_t sample = 0; sample < wait; ++sample) {
      opll::calc(chip_);
      for (const OpllSlot& slot : chip_->slots) {
        const bool tremolo = slot.patch->am && !(slot.type & opll::kSingleSlotTypeBit);
        ASSERT_EQ(slot.attenuation, opll::slot_attenuation(slot.eg_level, slot.level_offset,
                                                           tremolo ? chip_->am_level : 0))
            << "event " << event << " slot " << int{slot.number};
      }
    }
  }
}

}  // namespace
