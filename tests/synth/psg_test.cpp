// The PSG: its noise and envelope tables, and the three channels it adds into the mix of a
// tick (tone, noise, envelope, mixer modes, envelope restart, pan and stored phases).

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "psg_tables.h"
#include "synth/sound_generation.h"

namespace {

constexpr double kToneClock = 111860.78125;  // a period P sounds at kToneClock / P Hz
constexpr double kMixRate = 88200.0;
constexpr int kTickFrames = 735;
constexpr int kTickEntries = 2 * kTickFrames;
constexpr int kEnvelopeMode = 0x10;
constexpr int kLoudest = 15;

// Channel mixes: the two mixer bits of a channel (tone off at bit 0, noise off at bit 3).
constexpr int kToneAndNoise = 0;
constexpr int kNoiseOnly = 1;
constexpr int kToneOnly = 8;
constexpr int kNeither = 9;

#if ZUWIN_STEREO
// Left and right percent for channels A, B, C: a different pair for each.
constexpr std::int32_t kPan[2 * kPsgToneChannels] = {100, 33, 60, 100, 5, 250};
const std::int32_t* const kPanArgument = kPan;
#else
const std::int32_t* const kPanArgument = nullptr;
#endif

// The swing of a channel at a 4-bit level: level x 57 x psgVolume / 100.
double channel_amplitude(const PsgUnit& psg, int level, int psg_volume) {
  return psg.level[level] * 57 * psg_volume / 100.0;
}

// The swing on one side: pan percent of the amplitude in stereo; the amplitude itself in mono.
double side_swing(double amplitude, [[maybe_unused]] int channel, [[maybe_unused]] int side) {
#if ZUWIN_STEREO
  return kPan[2 * channel + side] * amplitude / 100.0;
#else
  return amplitude;
#endif
}

// Duration in seconds of `entries` mix entries.
double seconds_of(int entries) { return entries / kMixRate; }

// One envelope cycle (a rise or a fall) lasts 16 x period / kToneClock seconds.
double envelope_cycle_entries(int period) { return 16.0 * period / kToneClock * kMixRate; }

// ---- Tables ----

class PsgTables : public testing::Test {
 protected:
  static void SetUpTestSuite() { psg_build_tables(); }
};

TEST_F(PsgTables, NoiseTableStartsWithTheShiftRegisterOutput) {
  // From x = 1 the feedback sets bits 13 and 16, which reach bit 0 after 13 and 16 shifts.
  constexpr std::string_view kFirstBits = "1000000000000010010000000000100000100000";
  const std::uint8_t* noise = psg_noise_table();
  for (std::size_t i = 0; i < kFirstBits.size(); ++i) {
    EXPECT_EQ(noise[i], kFirstBits[i] - '0') << "entry " << i;
  }
}

TEST_F(PsgTables, NoiseTableIsOneFullPeriodOfTheRegister) {
  // The 17-bit register runs through all 131071 non-zero states, 65536 of them odd, and then
  // starts over, so the table's last entry repeats its first.
  constexpr int kRegisterPeriod = 131071;
  const std::uint8_t* noise = psg_noise_table();
  int ones = 0;
  for (int i = 0; i < kRegisterPeriod; ++i) {
    ASSERT_LE(noise[i], 1) << "entry " << i;
    ones += noise[i];
  }
  EXPECT_EQ(ones, 65536);
  EXPECT_EQ(noise[kRegisterPeriod], noise[0]);
}

TEST_F(PsgTables, RampClimbsFromZeroThroughOneTo255) {
  const std::uint8_t* ramp = psg_envelope_ramp();
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[1], 1);
  EXPECT_EQ(ramp[kPsgEnvelopeRampLength - 1], 255);
  for (int i = 1; i < kPsgEnvelopeRampLength; ++i) ASSERT_GE(ramp[i], ramp[i - 1]) << i;
}

// The ramp's base lies a hair above 2^(1/512): every 512 entries it doubles, landing just
// above a power of two, and it passes 255 only three entries before its end.
TEST_F(PsgTables, RampDoublesEvery512Entries) {
  struct RampEntry {
    int index;
    int value;
  };
  const RampEntry entries[] = {{256, 1},   {511, 1},    {512, 2},    {1024, 4},  {2048, 16},
                               {3072, 64}, {3840, 181}, {4093, 254}, {4094, 255}};
  for (const RampEntry& entry : entries) {
    EXPECT_EQ(psg_envelope_ramp()[entry.index], entry.value) << "ramp[" << entry.index << "]";
  }
}

enum class Quarter { kRise, kFall, kZero, kFull };

struct QuarterCase {
  int shape;
  int quarter;
  Quarter kind;
};


int quarter_entry(Quarter kind, int i) {
  const std::uint8_t* ramp = psg_envelope_ramp();
  switch (kind) {
    case Quarter::kRise:
      return ramp[i];
    case Quarter::kFall:
      return ramp[kPsgEnvelopeRampLength - 1 - i];
    case Quarter::kZero:
      return 0;
    case Quarter::kFull:
      break;
  }
  return 255;
}

TEST_F(PsgTables, EnvelopeShapesAreMadeOfRampQuarters) {
  const QuarterCase cases[] = {
      {0, 0, Quarter::kFall},  {0, 1, Quarter::kZero},  {1, 0, Quarter::kFall},
      {2, 3, Quarter::kZero},  {3, 3, Quarter::kZero},  {5, 0, Quarter::kRise},
      {6, 2, Quarter::kZero},
      {4, 0, Quarter::kRise},  {7, 1, Quarter::kZero},  {8, 3, Quarter::kFall},
      {9, 0, Quarter::kFall},  {9, 2, Quarter::kZero},  {10, 0, Quarter::kFall},
      {10, 1, Quarter::kRise}, {11, 1, Quarter::kFull}, {12, 2, Quarter::kRise},
      {13, 0, Quarter::kRise}, {13, 3, Quarter::kFull}, {14, 1, Quarter::kFall},
      {14, 2, Quarter::kRise}, {15, 3, Quarter::kZero},
  };
  for (const QuarterCase& c : cases) {
    const std::uint8_t* entries =
        psg_envelope_shape(c.shape) + c.quarter * kPsgEnvelopeRampLength;
    for (int i = 0; i < kPsgEnvelopeRampLength; ++i) {
      ASSERT_EQ(entries[i], quarter_entry(c.kind, i))
          << "shape " << c.shape << " quarter " << c.quarter << " entry " << i;
    }
  }
}

// The value read at a position of a shape, past its end from the repeating half.
int envelope_value_at(int shape, long position) {
  const long repeat = kPsgEnvelopeRepeatLength;
  const long entry = position < kPsgEnvelopeShapeLength ? position : repeat + (position - repeat) % repeat;
  return psg_envelope_shape(shape)[entry];
}

struct EnvelopeRunCase {
  const char* what;
  int shape;
  int entry;
  int run;  // positions on to the first with another value
};

TEST_F(PsgTables, EnvelopeRunLengthsReachTheNextPositionWithAnotherValue) {
  const EnvelopeRunCase cases[] = {
      {"a rise's first step", 12, 0, 1},
      {"a rise's long run of ones", 4, 1, 511},
      {"a fall ending in held zeros", 0, 4090, 5},
      {"held zeros", 0, 5000, kPsgEnvelopeHoldsForEver},
      {"the fall's end before held full", 11, 4095, 1},
      {"held full", 11, 4096, kPsgEnvelopeHoldsForEver},
      {"a saw's last entry, wrapping to its repeat's first", 8, kPsgEnvelopeShapeLength - 1, 1},
      {"a triangle's top, held across the quarters' seam", 14, 4094, 4},
  };
  for (const EnvelopeRunCase& c : cases) {
    EXPECT_EQ(psg_envelope_run_lengths(c.shape)[c.entry], c.run) << c.what;
  }
  // Every shape, sampled: the value holds over the run and differs after it.
  constexpr int kSampleSpacing = 127;
  for (int shape = 0; shape < kPsgEnvelopeShapeCount; ++shape) {
    for (int entry = 0; entry < kPsgEnvelopeShapeLength; entry += kSampleSpacing) {
      const int run = psg_envelope_run_lengths(shape)[entry];
      const long end = run == kPsgEnvelopeHoldsForEver ? long{kPsgEnvelopeShapeLength} + kPsgEnvelopeRepeatLength
                                                        : long{entry} + run;
      for (long position = entry + 1; position < end; ++position) {
        ASSERT_EQ(envelope_value_at(shape, position), envelope_value_at(shape, entry))
            << "shape " << shape << " entry " << entry << " position " << position;
      }
      if (run != kPsgEnvelopeHoldsForEver) {
        ASSERT_NE(envelope_value_at(shape, end), envelope_value_at(shape, entry)) << "shape " << shape << " entry " << entry;
      }
    }
  }
}

// ---- Rendering ----

class PsgRender : public testing::Test {
 protected:
  void SetUp() override {
    psg_build_tables();
    psg_reset(psg_);
  }

  void set_tone_period(int channel, int period) {
    psg_.regs[2 * channel] = period & 0xFF;
    psg_.regs[2 * channel + 1] = period >> 8;
  }
  void set_volume(int channel, int volume) { psg_.regs[8 + channel] = volume; }
  void set_mix(int channel, int mix) {
    const int channel_bits = kNeither << channel;
    psg_.regs[7] = (psg_.regs[7] & ~channel_bits) | (mix << channel);
  }
  void set_noise_period(int period) { psg_.regs[6] = period; }
  void set_envelope_period(int period) {
    psg_.regs[11] = period & 0xFF;
    psg_.regs[12] = period >> 8;
  }
  // What the driver does when a song writes the envelope shape register.
  void write_envelope_shape(int shape) {
    psg_.regs[13] = shape;
    psg_.envelope_phase = 0.0;
    psg_.envelope_restart = 1;
  }

  // Renders one tick into cleared accumulators.
  void render(int frames = kTickFrames, std::int32_t psg_volume = 100) {
    mix_ = {};
    psg_render(psg_, frames, psg_volume, kPanArgument, 0, mix_);
  }
  // Renders `ticks` ticks and returns their first side, one tick after the other.
  std::vector<double> render_ticks(int ticks) {
    std::vector<double> entries;
    for (int tick = 0; tick < ticks; ++tick) {
      const int frames = kTickFrames + tick % 2;  // ticks have 735 or 736 frames
      render(frames);
      entries.insert(entries.end(), mix_.side[0], mix_.side[0] + 2 * frames);
    }
    return entries;
  }
  // Envelope values heard from a channel at the loudest level while its tone holds the low
  // half (period 0 from a phase of 0): each entry is -envelope x swing / 256.
  std::vector<int> envelope_values(int ticks, int channel = 0) {
    const double swing = side_swing(channel_amplitude(psg_, kLoudest, 100), channel, 0);
    std::vector<int> values;
    for (double entry : render_ticks(ticks)) {
      values.push_back(static_cast<int>(std::lround(-entry * 256 / swing)));
    }
    return values;
  }

  PsgUnit psg_;
  MixAccumulators mix_;
};

int sign_changes(const std::vector<double>& entries) {
  int changes = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    changes += (entries[i] > 0) != (entries[i - 1] > 0);
  }
  return changes;
}

// Turns from rising to falling, ignoring flat stretches.
int peaks(const std::vector<int>& values) {
  int count = 0;
  int direction = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const int step = values[i] - values[i - 1];
    if (step == 0) continue;
    if (direction > 0 && step < 0) ++count;
    direction = step;
  }
  return count;
}

struct ConstantCase {
  int channel;
  int period;
  int level;
  std::int32_t psg_volume;
};


// A tone period below 3 never moves the phase, so from a phase of 0 (the low half) the
// channel adds minus its swing at every entry: pan percent x amplitude / 100 on each side in
// stereo, the amplitude itself in mono.
TEST_F(PsgRender, ShortTonePeriodHoldsEachSideAtMinusItsSwing) {
  const ConstantCase cases[] = {{0, 0, 15, 250}, {1, 1, 13, 123}, {2, 2, 2, 37}};
  for (const ConstantCase& c : cases) {
    psg_reset(psg_);
    set_tone_period(c.channel, c.period);
    set_volume(c.channel, c.level);
    render(kTickFrames, c.psg_volume);
    const double amplitude = channel_amplitude(psg_, c.level, c.psg_volume);
    for (int side = 0; side < kOutputSides; ++side) {
      const double expected = -side_swing(amplitude, c.channel, side);
      for (int entry = 0; entry < kTickEntries; ++entry) {
        ASSERT_EQ(mix_.side[side][entry], expected)
            << "channel " << c.channel << " period " << c.period << " side " << side
            << " entry " << entry;
      }
    }
    EXPECT_EQ(psg_.tone_phase[c.channel], 0.0);
  }
}

TEST_F(PsgRender, ChannelsAddIntoTheAccumulators) {
  set_volume(0, kLoudest);
  set_volume(1, kLoudest);
  mix_ = {};
  mix_.side[0][0] = 1000.0;
  psg_render(psg_, kTickFrames, 100, kPanArgument, 0, mix_);
  const double amplitude = channel_amplitude(psg_, kLoudest, 100);
  EXPECT_EQ(mix_.side[0][0], 1000.0 - side_swing(amplitude, 0, 0) - side_swing(amplitude, 1, 0));
}

TEST_F(PsgRender, AToneStartsInItsLowHalf) {
  set_tone_period(0, 100);
  set_volume(0, kLoudest);
  render();
  EXPECT_LT(mix_.side[0][0], 0.0);
  const auto is_high = [](double entry) { return entry > 0; };
  EXPECT_TRUE(std::any_of(mix_.side[0], mix_.side[0] + kTickEntries, is_high))
      << "the tone moves on to its high half";
}

// Over several ticks the square wave changes sign twice per cycle of kToneClock / P Hz.
TEST_F(PsgRender, TonePeriodGivesItsFrequency) {
  constexpr int kTicks = 10;
  for (int period : {3, 50, 254, 1000, 4095}) {
    psg_reset(psg_);
    set_tone_period(0, period);
    set_volume(0, kLoudest);
    const std::vector<double> entries = render_ticks(kTicks);
    const double expected = 2 * kToneClock / period * seconds_of(static_cast<int>(entries.size()));
    EXPECT_NEAR(sign_changes(entries), expected, 1.5) << "period " << period;
    EXPECT_GE(psg_.tone_phase[0], 0.0);
    EXPECT_LT(psg_.tone_phase[0], 1.0) << "tone phase kept as its fractional part";
  }
}

TEST_F(PsgRender, NoiseOnlyFollowsTheNoiseTable) {
  constexpr int kPeriod = 31;
  set_mix(0, kNoiseOnly);
  set_noise_period(kPeriod);
  set_volume(0, kLoudest);
  render();
  // Check the middle entry of the span each table entry is heard for.
  const double table_entries_per_entry = kToneClock / kPeriod / kMixRate;
  const std::uint8_t* noise = psg_noise_table();
  for (int i = 0; (i + 1) / table_entries_per_entry < kTickEntries; ++i) {
    const int entry = static_cast<int>((i + 0.5) / table_entries_per_entry);
    EXPECT_EQ(mix_.side[0][entry] > 0, noise[i] == 0) << "table entry " << i;
  }
}

// Tone and noise together are high when either is: a tone held in its high half keeps the
// channel high, one held in its low half leaves the noise to decide.
TEST_F(PsgRender, ToneAndNoiseIsHighWhenEitherIsHigh) {
  set_mix(0, kNoiseOnly);
  set_volume(0, kLoudest);
  render();
  const std::vector<double> noise_only(mix_.side[0], mix_.side[0] + kTickEntries);
  const double high = side_swing(channel_amplitude(psg_, kLoudest, 100), 0, 0);
  for (double held_phase : {0.0, 0.75}) {
    psg_reset(psg_);
    set_mix(0, kToneAndNoise);
    set_volume(0, kLoudest);
    psg_.tone_phase[0] = held_phase;
    render();
    for (int entry = 0; entry < kTickEntries; ++entry) {
      const double expected = held_phase >= 0.5 ? high : noise_only[entry];
      ASSERT_EQ(mix_.side[0][entry], expected) << "phase " << held_phase << " entry " << entry;
    }
  }
}

TEST_F(PsgRender, NoiseOnlyLeavesTheTonePhase) {
  set_mix(0, kNoiseOnly);
  set_tone_period(0, 100);
  set_volume(0, kLoudest);
  psg_.tone_phase[0] = 0.25;
  render();
  EXPECT_EQ(psg_.tone_phase[0], 0.25);
}

// Noise period 0 (also the 0 in the low five bits of 32) sounds as period 1; envelope period 0
// as period 1.
TEST_F(PsgRender, PeriodZeroBehavesAsOne) {
  auto noise_tick = [this](int period) {
    psg_reset(psg_);
    set_mix(0, kNoiseOnly);
    set_noise_period(period);
    set_volume(0, kLoudest);
    return render_ticks(2);
  };
  EXPECT_EQ(noise_tick(0), noise_tick(1));
  EXPECT_EQ(noise_tick(32), noise_tick(1));

  auto envelope_ticks = [this](int period) {
    psg_reset(psg_);
    set_volume(0, kEnvelopeMode);
    set_envelope_period(period);
    write_envelope_shape(14);
    return envelope_values(2);
  };
  EXPECT_EQ(envelope_ticks(0), envelope_ticks(1));
}

struct OneShotCase {
  int shape;
  int first;  // the envelope right after the restart
  int held;   // from the end of the first cycle on
  int direction;  // of the first cycle
};


// After a restart the first cycle rises or falls over kPsgEnvelopeRampLength table entries,
// then the envelope holds its final value for ever.
TEST_F(PsgRender, OneShotShapesSweepOnceThenHold) {
  constexpr int kPeriod = 100;
  constexpr int kTicks = 3;
  const OneShotCase cases[] = {
      {13, 0, 255, +1}, {9, 255, 0, -1}, {11, 255, 255, -1}, {4, 0, 0, +1}};
  const double cycle = envelope_cycle_entries(kPeriod);
  for (const OneShotCase& c : cases) {
    psg_reset(psg_);
    set_volume(0, kEnvelopeMode);
    set_envelope_period(kPeriod);
    write_envelope_shape(c.shape);
    const std::vector<int> values = envelope_values(kTicks);
    EXPECT_EQ(values[0], c.first) << "shape " << c.shape;
    for (int i = 1; i < cycle - 1; ++i) {
      ASSERT_GE((values[i] - values[i - 1]) * c.direction, 0)
          << "shape " << c.shape << " entry " << i;
    }
    for (std::size_t i = static_cast<std::size_t>(cycle) + 1; i < values.size(); ++i) {
      ASSERT_EQ(values[i], c.held) << "shape " << c.shape << " entry " << i;
    }
  }
}

// Shape 14 turns from rising to falling once every two cycles; the period is R12 x 256 + R11.
TEST_F(PsgRender, ShapeFourteenRepeatsRiseAndFall) {
  constexpr int kTicks = 16;
  for (int period : {1, 10, 300}) {
    psg_reset(psg_);
    set_volume(0, kEnvelopeMode);
    set_envelope_period(period);
    write_envelope_shape(14);
    const std::vector<int> values = envelope_values(kTicks);
    EXPECT_EQ(values[0], 0);
    const double expected = values.size() / (2 * envelope_cycle_entries(period));
    EXPECT_NEAR(peaks(values), expected, 1.0) << "period " << period;
  }
}

TEST_F(PsgRender, NeitherToneNorNoiseIsSilentAtAFixedVolume) {
  set_mix(0, kNeither);
  set_tone_period(0, 100);
  set_volume(0, kLoudest);
  render();
  for (int side = 0; side < kOutputSides; ++side) {
    for (int entry = 0; entry < kTickEntries; ++entry) ASSERT_EQ(mix_.side[side][entry], 0.0);
  }
}

// In envelope mode the channel plays its tone square even with tone and noise off. Shape 13
// past its first cycle (the phase after a reset) holds 255: the tone at 255/256 of full scale.
TEST_F(PsgRender, NeitherToneNorNoisePlaysTheToneSquareInEnvelopeMode) {
  set_mix(0, kToneOnly);
  set_tone_period(0, 100);
  set_volume(0, kLoudest);
  render();
  const MixAccumulators tone_only = mix_;

  psg_reset(psg_);
  psg_.regs[13] = 13;
  set_mix(0, kNeither);
  set_tone_period(0, 100);
  set_volume(0, kEnvelopeMode);
  render();
  for (int side = 0; side < kOutputSides; ++side) {
    for (int entry = 0; entry < kTickEntries; ++entry) {
      ASSERT_EQ(mix_.side[side][entry], tone_only.side[side][entry] * 255 / 256)
          << "side " << side << " entry " << entry;
    }
  }
}

struct ToneUnderEnvelopeCase {
  int shape;
  int envelope_period;
  int tone_period;
};

// A tone in envelope mode, worked out entry by entry as one double addition after another:
// the tone's half picks the sign, the envelope's value at its phase (past the shape's end,
// from the repeating half) scales the swing. Envelopes that change every entry, every few
// entries and seldom, under tones of short and long halves, over ticks that carry the phases on.
TEST_F(PsgRender, ToneUnderTheEnvelopeMatchesAdditionEntryByEntry) {
  const ToneUnderEnvelopeCase cases[] = {{14, 40, 57}, {10, 7, 200}, {12, 300, 5}, {8, 1, 1000}, {13, 3, 31}};
  constexpr int kTicks = 3;
  for (const ToneUnderEnvelopeCase& c : cases) {
    psg_reset(psg_);
    set_tone_period(1, c.tone_period);
    set_volume(1, kEnvelopeMode);
    set_envelope_period(c.envelope_period);
    write_envelope_shape(c.shape);
    const std::uint8_t* shape = psg_envelope_shape(c.shape);
    const double tone_step = (kToneClock / c.tone_period) / (kMixRate / 2) / 2;
    const double envelope_step =
        kPsgEnvelopeRampLength / (2 * (c.envelope_period * 16 / kToneClock * (kMixRate / 2)));
    double tone_phase = 0.0;
    double envelope_phase = 0.0;
    for (int tick = 0; tick < kTicks; ++tick) {
      render();
      for (int entry = 0; entry < kTickEntries; ++entry) {
        const double fraction = tone_phase - std::trunc(tone_phase);
        const int position = static_cast<int>(envelope_phase);
        const int index = position < kPsgEnvelopeShapeLength
                              ? position
                              : (position & (kPsgEnvelopeRepeatLength - 1)) + kPsgEnvelopeRepeatLength;
        const int sign = fraction >= 0.5 ? 1 : -1;
        for (int side = 0; side < kOutputSides; ++side) {
          const double swing = side_swing(channel_amplitude(psg_, kLoudest, 100), 1, side);
          ASSERT_EQ(mix_.side[side][entry], sign * shape[index] * swing / 256)
              << "shape " << c.shape << " tick " << tick << " entry " << entry << " side " << side;
        }
        tone_phase = fraction + tone_step;
        envelope_phase += envelope_step;
      }
      tone_phase -= std::trunc(tone_phase);
      envelope_phase = psg_.envelope_phase;  // folded back into the repeating half
    }
  }
}

// A shape write restarts the envelope, but only channel A's tone phase: the restart flag is
// cleared once channel A has been rendered.
TEST_F(PsgRender, ShapeWriteRestartsOnlyChannelATonePhase) {
  for (int channel = 0; channel < kPsgToneChannels; ++channel) {
    psg_reset(psg_);
    set_tone_period(channel, 100);
    set_volume(channel, kEnvelopeMode);
    set_envelope_period(100);
    psg_.tone_phase[channel] = 0.75;  // the high half
    write_envelope_shape(11);        // falls from 255
    render();
    const bool restarted = mix_.side[0][0] < 0;
    EXPECT_EQ(restarted, channel == 0) << "channel " << channel;
    EXPECT_EQ(psg_.envelope_restart, 0);
  }
}

// Every channel hears the same stretch of the envelope: the one the tick starts with.
TEST_F(PsgRender, ChannelsShareTheEnvelopeOfTheTick) {
  std::vector<int> channel_a;
  for (int channel = 0; channel < kPsgToneChannels; ++channel) {
    psg_reset(psg_);
    set_volume(channel, kEnvelopeMode);
    set_envelope_period(10);
    write_envelope_shape(14);
    const std::vector<int> values = envelope_values(1, channel);
    if (channel == 0) channel_a = values;
    EXPECT_EQ(values, channel_a) << "channel " << channel;
  }
}

// Between ticks the noise phase lies in 0..131071, the envelope phase (once past its one-shot
// half) in 8192..16383 and the tone phase in 0..1, however far a tick carries them.
TEST_F(PsgRender, PhasesAreStoredReduced) {
  constexpr int kTicks = 100;  // enough for the noise phase to wrap
  set_mix(0, kToneAndNoise);
  set_tone_period(0, 3);
  set_noise_period(1);
  set_envelope_period(1);
  write_envelope_shape(14);
  bool noise_wrapped = false;
  double previous_noise = 0.0;
  for (int tick = 0; tick < kTicks; ++tick) {
    render();
    const double noise = psg_.noise_phase[0];
    ASSERT_GE(noise, 0.0);
    ASSERT_LT(noise, static_cast<double>(kPsgNoiseTableSize));
    noise_wrapped = noise_wrapped || noise < previous_noise;
    previous_noise = noise;
    ASSERT_GE(psg_.envelope_phase, kPsgEnvelopeRepeatStart);
    ASSERT_LT(psg_.envelope_phase, kPsgEnvelopeShapeLength);
    ASSERT_GE(psg_.tone_phase[0], 0.0);
    ASSERT_LT(psg_.tone_phase[0], 1.0);
  }
  EXPECT_TRUE(noise_wrapped);
}

}  // namespace
