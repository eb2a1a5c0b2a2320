// The eight PCM voices of one tick: mode by the masks, display rows, waveform voices
// (switching at cycle ends, two-step volume), sample voices (chain end, jumps, the
// interpolation partner read through the chain), ADPCM voices (length, volume, smoothing),
// gains and reads that stay inside the data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "adpcm.h"
#include "synth/sound_generation.h"

namespace {

constexpr int kVoice = 2;        // the voice under test
constexpr int kFrames = 4;       // frames of a small tick: 8 mix entries
constexpr int kCentre = 128;
constexpr std::uint16_t kUnityLevel = 2048;
constexpr std::size_t kImageBlocks = 16;
constexpr std::size_t kStreamLength = 4096;
constexpr std::uint16_t kEnd = kChainEnd;
constexpr std::uint16_t kJump = kChainJump;
constexpr std::uint16_t kBackFour = 0xFFFD - 2 * 4;  // jump word: back four entries

// Period words and the phase steps they give.
constexpr std::int32_t kPeriodA4 = 918;      // 439.8 Hz: note 57
constexpr std::int32_t kPeriod = 1000;
constexpr std::int32_t kWaveStep = 356;      // waveform phase step of kPeriod
constexpr std::int64_t kSampleStep = 91137;  // sample phase step of kPeriod
constexpr std::int32_t kFastestPeriod = 0xFFFF;

// With PcmLevel 2048, pcmVolume 100 and pans of 100 the common gain is 1/64, exactly: an
// interpolated sample s at volume v adds s / 64 x v.
double unity_entry(int sample, int volume) { return sample / 64.0 * volume; }

// A constant block of `byte` interpolates to 256 x (byte - 128).
double constant_entry(int byte, int volume) { return unity_entry(256 * (byte - kCentre), volume); }

std::int64_t sample_phase(std::int64_t index, int byte, int fraction) {
  return (index << 24) + (byte << 16) + (fraction << 8);
}

std::string name_of(const DisplayRow& row) { return std::string(row.name, 4); }

// A voice as the driver's commands leave it.
PcmVoice commanded_voice(std::int32_t level, std::int32_t volume, std::int32_t period,
                         std::int32_t wave) {
  PcmVoice voice{};
  voice.level = level;
  voice.volume = volume;
  voice.period = period;
  voice.wave = wave;
  return voice;
}

// A waveform voice playing `wave` at kPeriod and `volume`, at `phase`, with nothing new
// commanded.
PcmVoice playing_waveform(std::int32_t wave, std::int32_t volume, std::int32_t phase) {
  PcmVoice voice = commanded_voice(volume, volume, kPeriod, wave);
  voice.cur_wave = wave;
  voice.cur_period = kPeriod;
  voice.cur_volume = volume;
  voice.phase = phase;
  return voice;
}

class PcmVoicesTest : public testing::Test {
 protected:
  PcmVoicesTest() {
    adpcm_build_tables();
    for (PcmVoice& voice : voices) voice.period = kNoPeriod;
    for (AdpcmVoice& voice : adpcm_voices) {
      std::fill(std::begin(voice.history), std::end(voice.history), kAdpcmCentre);
    }
    std::fill(std::begin(pan), std::end(pan), 100);
    for (auto& buffer : stream_buffers) buffer.assign(kAdpcmPreRoll + kStreamLength, 0.0);
  }

  PcmVoice& voice() { return voices[kVoice]; }
  AdpcmVoice& adpcm() { return adpcm_voices[kVoice]; }
  double stream(int side, std::int64_t index) const {
    return stream_buffers[side][kAdpcmPreRoll + index];
  }

  void fill_block(int block, std::uint8_t byte) {
    std::fill_n(image.begin() + block * kSampleBlockBytes, kSampleBlockBytes, byte);
  }

  // Sample `number` with its chain entries at byte `first_entry` of the chain.
  void define_sample(int number, std::uint32_t first_entry,
                     const std::vector<std::uint16_t>& entries) {
    SampleEntry& sample = samples[number];
    sample.first_entry = first_entry;
    std::memcpy(sample.name, "SMPL", 4);
    std::uint32_t offset = first_entry;
    for (std::uint16_t entry : entries) {
      chain[offset++] = static_cast<std::uint8_t>(entry & 0xFF);
      chain[offset++] = static_cast<std::uint8_t>(entry >> 8);
    }
  }

  // One tick, with the accumulators cleared first as the mixer does.
  void render(int frames = kFrames, std::int64_t adpcm_first = 0, int adpcm_samples = 0) {
    mix = {};
    double* streams[kOutputSides];
    for (int side = 0; side < kOutputSides; ++side) {
      streams[side] = stream_buffers[side].data() + kAdpcmPreRoll;
    }
    const PcmSources sources{image.data(), image.size(), samples, chain.data(), pcm_level};
    const PcmGains gains{pcm_volume, kOutputSides == 2 ? pan : nullptr};
    pcm_render_voices(voices, adpcm_voices, adpcm_mask, sample_mask, restart_mask, sources, gains,
                      {frames, adpcm_first, adpcm_samples}, mix, streams, rows);
  }

  // Mix entries [first, last) of every side equal `expected`.
  void expect_entries(int first, int last, double expected) {
    for (int side = 0; side < kOutputSides; ++side) {
      for (int entry = first; entry < last; ++entry) {
        EXPECT_EQ(mix.side[side][entry], expected) << "side " << side << " entry " << entry;
      }
    }
  }

  std::vector<std::uint8_t> image =
      std::vector<std::uint8_t>(kImageBlocks * kSampleBlockBytes, kCentre);
  std::vector<std::uint8_t> chain = std::vector<std::uint8_t>(kBlockChainBytes, 0xFF);
  SampleEntry samples[kSampleTableEntries] = {};
  PcmVoice voices[kPcmVoiceCount] = {};
  AdpcmVoice adpcm_voices[kPcmVoiceCount] = {};
  std::uint8_t adpcm_mask = 0;
  std::uint8_t sample_mask = 0;
  std::uint8_t restart_mask = 0;
  std::uint16_t pcm_level = kUnityLevel;
  std::int32_t pcm_volume = 100;
  std::int32_t pan[2 * kPcmVoiceCount];
  MixAccumulators mix = {};
  std::vector<double> stream_buffers[kOutputSides];
  DisplayRow rows[kPcmVoiceCount] = {};
};

constexpr std::uint8_t kVoiceBit = 1u << kVoice;

// An ADPCM voice as the driver starts it. Its history holds stale values: the restart that
// comes with the start must replace them.
AdpcmVoice started_adpcm(std::int32_t volume, int sample, int first_block, std::uint8_t flags) {
  AdpcmVoice voice{};
  voice.volume = volume;
  voice.sample = sample;
  voice.data_offset = first_block * kSampleBlockBytes;
  voice.state = flags * 2;
  voice.value = kAdpcmCentre;
  std::fill(std::begin(voice.history), std::end(voice.history), 0x1234);
  return voice;
}

// ---- Modes, restart bits and display rows ----

TEST_F(PcmVoicesTest, MasksChooseTheModeAndItsDisplayRow) {
  struct Case {
    std::uint8_t adpcm_mask;
    std::uint8_t sample_mask;
    const char* name;
    std::uint8_t key;
  };
  const Case cases[] = {
      {kVoiceBit, kVoiceBit, "SMPL", 0},  // ADPCM wins over sample mode
      {kVoiceBit, 0, "SMPL", 0},
      {0, kVoiceBit, "SMPL", 57 - 23},    // note offset 245: note - 23
      {0, 0, "o4a ", 57 - 12},            // waveform: the note of the period
  };
  for (const Case& c : cases) {
    define_sample(5, 0, {0, kEnd});
    samples[5].note_offset = 245;
    voice() = commanded_voice(63, 63, kPeriodA4, 5);
    adpcm() = {};
    adpcm().sample = 5;
    adpcm().played = kAdpcmStopped;
    adpcm_mask = c.adpcm_mask;
    sample_mask = c.sample_mask;
    render();
    EXPECT_EQ(name_of(rows[kVoice]), c.name) << int{c.adpcm_mask} << "/" << int{c.sample_mask};
    EXPECT_EQ(rows[kVoice].key, c.key) << int{c.adpcm_mask} << "/" << int{c.sample_mask};
    EXPECT_EQ(rows[kVoice].level, kDisplayLevelMax);
  }
}

TEST_F(PcmVoicesTest, EveryVoiceClearsItsRestartBit) {
  adpcm_mask = 0x03;
  sample_mask = 0x0C;
  restart_mask = 0xFF;
  render();
  EXPECT_EQ(restart_mask, 0);
}

TEST_F(PcmVoicesTest, AdpcmRowShowsTheSampleNameWhileTheLevelIsNotZero) {
  struct Case {
    std::int32_t level;
    const char* name;
    std::uint8_t key;
    std::uint8_t row_level;
  };
  const Case cases[] = {{0, "----", kNoKey, 0}, {0x45, "SMPL", 0, 1}, {63, "SMPL", 0, 24}};
  define_sample(7, 0, {0, kEnd});
  adpcm_mask = kVoiceBit;
  for (const Case& c : cases) {
    voice().level = c.level;
    adpcm().sample = 7;
    render();
    EXPECT_EQ(name_of(rows[kVoice]), c.name) << c.level;
    EXPECT_EQ(rows[kVoice].key, c.key) << c.level;
    EXPECT_EQ(rows[kVoice].level, c.row_level) << c.level;
  }
}

TEST_F(PcmVoicesTest, SampleRowShowsNameKeyAndAFallingMeter) {
  struct Case {
    std::int32_t level;
    std::int32_t volume;
    std::int32_t period;
    std::uint8_t note_offset;
    const char* name;
    std::uint8_t key;
    std::uint8_t row_level;
    std::int32_t level_after;
  };
  const Case cases[] = {
      {63, 40, kPeriodA4, 245, "SMPL", 57 - 23, 24, 62},  // note offset 245: note - 23
      {21, 40, kPeriodA4, 12, "SMPL", 57, 8, 20},
      {21, 0, kPeriodA4, 12, "SMPL", kNoKey, 8, 20},      // volume 0: no key, name kept
      {0, 40, kNoPeriod, 12, "----", kNoKey, 0, 0},       // no period: no name, no note
      {40, 40, 0, 12, "SMPL", kNoKey, 15, 39},            // 0 Hz: no note
  };
  sample_mask = kVoiceBit;
  define_sample(9, 0, {0, kEnd});
  for (const Case& c : cases) {
    samples[9].note_offset = c.note_offset;
    voice() = commanded_voice(c.level, c.volume, c.period, 9);
    render();
    EXPECT_EQ(name_of(rows[kVoice]), c.name) << c.period << " " << c.volume;
    EXPECT_EQ(rows[kVoice].key, c.key) << c.period << " " << c.volume;
    EXPECT_EQ(rows[kVoice].level, c.row_level) << c.level;
    EXPECT_EQ(voice().level, c.level_after) << c.level;
  }
}

TEST_F(PcmVoicesTest, WaveformRowShowsTheNoteOfThePeriod) {
  struct Case {
    std::int32_t period;
    const char* name;
    std::uint8_t key;
  };
  const Case cases[] = {
      {kPeriodA4, "o4a ", 45}, {0, "----", 0xF3}, {20, "----", 0xF3}, {kNoPeriod, "----", 0xF3}};
  for (const Case& c : cases) {
    voice() = commanded_voice(30, 30, c.period, 0);
    render();
    EXPECT_EQ(name_of(rows[kVoice]), c.name) << c.period;
    EXPECT_EQ(rows[kVoice].key, c.key) << c.period;
    EXPECT_EQ(rows[kVoice].level, 11) << c.period;
    EXPECT_EQ(voice().level, 30) << "only sample voices lower their meter";
  }
}

// ---- Waveform voices ----

TEST_F(PcmVoicesTest, WaveformChangesTakeEffectAtTheEndOfTheRunningCycle) {
  struct Case {
    bool restart;
    std::int32_t phase;
    int switching_entry;
  };
  const Case cases[] = {
      {true, 0x8000, 0},    // restarted: switches at once
      {false, 0, 0},        // a phase of 0 counts as a finished cycle
      {false, 0x8000, 93},  // 0x8000 + 93 x 356 is the first phase above 0xFFFF
      {false, 0x10000 - 92 * kWaveStep, 92},  // reaches 0x10000 exactly
      {false, 0xFFFF - 92 * kWaveStep, 93},   // reaches 0xFFFF exactly, still in the cycle
  };
  constexpr int kFramesToSwitch = 100;
  fill_block(1, kCentre + 10);
  fill_block(2, kCentre - 10);
  for (const Case& c : cases) {
    voice() = playing_waveform(1, 20, c.phase);
    voice().level = voice().volume = 30;
    voice().wave = 2;
    restart_mask = c.restart ? kVoiceBit : 0;
    render(kFramesToSwitch);
    expect_entries(0, c.switching_entry, constant_entry(kCentre + 10, 20));
    expect_entries(c.switching_entry, 2 * kFramesToSwitch, constant_entry(kCentre - 10, 30));
    EXPECT_EQ(voice().cur_wave, 2);
    EXPECT_EQ(voice().cur_volume, 30);
  }
}

TEST_F(PcmVoicesTest, RestartedWaveformPlaysTheNewPitchFromItsFirstEntry) {
  voice() = playing_waveform(1, 30, 0x8000);
  voice().cur_period = 2 * kPeriod;
  restart_mask = kVoiceBit;
  constexpr int kTickFrames = 100;
  render(kTickFrames);
  EXPECT_EQ(voice().phase, (2 * kTickFrames * kWaveStep) & 0xFFFF);
  EXPECT_EQ(voice().cur_period, kPeriod);
}

TEST_F(PcmVoicesTest, WaveformInterpolatesAcrossTheEndOfItsBlock) {
  image[kSampleBlockBytes + 255] = kCentre + 10;
  image[kSampleBlockBytes + 0] = kCentre - 10;
  voice() = playing_waveform(1, 5, 0xFF40);  // byte 255, fraction 0x40
  render();
  EXPECT_EQ(mix.side[0][0], unity_entry(10 * (256 - 0x40) - 10 * 0x40, 5));
}

// Entry by entry over several cycles: each reads its byte and the next, the extreme bytes 0 and
// 255 side by side (the lowest and highest centred values, the largest steps up and down)
// among others.
TEST_F(PcmVoicesTest, EveryWaveformEntryReadsItsByteAndTheNext) {
  constexpr int kWave = 1;
  const auto wave_byte = [](int byte) { return byte < 128 ? (byte % 2 == 0 ? 0 : 255) : byte * 37 & 0xFF; };
  for (int byte = 0; byte < kSampleBlockBytes; ++byte) image[kWave * kSampleBlockBytes + byte] = static_cast<std::uint8_t>(wave_byte(byte));
  constexpr std::int32_t kStart = 0x0123;
  voice() = playing_waveform(kWave, 9, kStart);
  constexpr int kTickFrames = 300;
  render(kTickFrames);
  std::int32_t phase = kStart;
  for (int entry = 0; entry < 2 * kTickFrames; ++entry, phase += kWaveStep) {
    const int byte = (phase >> 8) & 0xFF;
    const int fraction = phase & 0xFF;
    const int sample = (wave_byte(byte) - kCentre) * (256 - fraction) + (wave_byte((byte + 1) & 0xFF) - kCentre) * fraction;
    ASSERT_EQ(mix.side[0][entry], unity_entry(sample, 9)) << "entry " << entry;
  }
}

// Read as written: the half step is asked for by bit 6 of cur_volume (not of volume), and the
// entry that switches keeps its phase unwrapped, so a switch on the last entry of the first
// half makes the second half switch on its first entry.
TEST_F(PcmVoicesTest, TwoStepVolumeAndTheUnwrappedSwitchingEntry) {
  struct Case {
    std::int32_t cur_volume;
    std::int32_t volume;
    std::int32_t phase;
    std::int32_t volumes[2 * kFrames];
    std::int32_t stored_volume;
  };
  const Case cases[] = {
      // switch on entry 3, the last of the first half: half step there, full step on entry 4
      {0x40 | 20, 60, 64700, {20, 20, 20, 40, 60, 60, 60, 60}, 60},
      // bit 6 of the commanded volume asks for nothing
      {20, 0x40 | 60, 64700, {20, 20, 20, 60, 60, 60, 60, 60}, 60},
      // switch on entry 1: the wrapped phase reaches no cycle end in the second half
      {0x40 | 20, 60, 65400, {20, 40, 40, 40, 40, 40, 40, 40}, 40},
  };
  fill_block(1, kCentre + 1);
  for (const Case& c : cases) {
    voice() = playing_waveform(1, c.cur_volume, c.phase);
    voice().volume = c.volume;
    render();
    for (int entry = 0; entry < 2 * kFrames; ++entry) {
      EXPECT_EQ(mix.side[0][entry], constant_entry(kCentre + 1, c.volumes[entry]))
          << "phase " << c.phase << " entry " << entry;
    }
    EXPECT_EQ(voice().cur_volume, c.stored_volume) << c.phase;
  }
}

// ---- Sample voices ----

class SampleVoiceTest : public PcmVoicesTest {
 protected:
  static constexpr int kLooped = 3;  // blocks 1..6, then a jump back four entries
  static constexpr int kShort = 4;   // block 7, then the end
  static constexpr std::uint32_t kLoopedChain = 40;
  static constexpr std::uint32_t kShortChain = 100;

  SampleVoiceTest() {
    sample_mask = kVoiceBit;
    for (int block = 1; block <= 7; ++block) fill_block(block, block_byte(block));
    define_sample(kLooped, kLoopedChain, {1, 2, 3, 4, 5, 6, kJump, kBackFour});
    define_sample(kShort, kShortChain, {7, kEnd, kEnd});
  }

  static std::uint8_t block_byte(int block) {
    return static_cast<std::uint8_t>(kCentre + 10 * block);
  }

  void play(int sample, std::int32_t period, std::int64_t block_phase) {
    voice() = commanded_voice(10, 10, period, sample);
    voice().block_phase = block_phase;
  }
};

TEST_F(SampleVoiceTest, EndEntryStopsTheVoiceUntilItIsRestarted) {
  // A block number just before the chain: a stopped voice must not take it for index -1.
  define_sample(kShort, kShortChain - 2, {7, 7, kEnd});
  samples[kShort].first_entry = kShortChain;
  // From byte 250 the fifth entry reaches the end entry.
  play(kShort, kPeriod, sample_phase(0, 250, 0));
  render();
  for (int entry = 0; entry < 5; ++entry) EXPECT_GT(mix.side[0][entry], 0.0) << entry;
  expect_entries(5, 2 * kFrames, 0.0);
  EXPECT_EQ(voice().block_phase, -1);

  render();
  expect_entries(0, 2 * kFrames, 0.0);
  EXPECT_EQ(voice().block_phase, -1);

  restart_mask = kVoiceBit;
  render();
  EXPECT_EQ(mix.side[0][0], constant_entry(block_byte(7), 10));
  EXPECT_EQ(voice().block_phase, 2 * kFrames * kSampleStep);
}

// The byte after the last of a block comes from the next block through the chain: past a
// jump from the jump target's block, past the end it is the centre value.
TEST_F(SampleVoiceTest, InterpolationPartnerIsReadThroughTheChain) {
  struct Case {
    int sample;
    std::int64_t index;
    int own_block;
    int partner;
  };
  const Case cases[] = {
      {kLooped, 0, 1, block_byte(2)},
      {kLooped, 5, 6, block_byte(3)},  // across the jump: index 6 - 4 = 2, block 3
      {kShort, 0, 7, kCentre},          // across the end: silence
  };
  constexpr int kFraction = 0x40;
  for (const Case& c : cases) {
    play(c.sample, kPeriod, sample_phase(c.index, 255, kFraction));
    render();
    const int expected =
        (block_byte(c.own_block) - kCentre) * (256 - kFraction) + (c.partner - kCentre) * kFraction;
    EXPECT_EQ(mix.side[0][0], unity_entry(expected, 10)) << "sample " << c.sample;
  }
}

// The entry that meets the jump plays byte 0 of the block at the target, keeping the fraction.
TEST_F(SampleVoiceTest, JumpEntryMovesBackAndPlaysTheTargetBlock) {
  constexpr std::int64_t kFraction = 0x1234;
  play(kLooped, kPeriod, (std::int64_t{6} << 24) + kFraction);
  render();
  EXPECT_EQ(mix.side[0][0], constant_entry(block_byte(3), 10));
  EXPECT_EQ(voice().block_phase, (std::int64_t{2} << 24) + kFraction + 2 * kFrames * kSampleStep);
}

TEST_F(SampleVoiceTest, JumpBackFourLoopsTheLastFourBlocks) {
  // Two entries per tick advance less than one chain entry: every block is seen.
  play(kLooped, kFastestPeriod, 0);
  std::set<std::int64_t> indexes_after_loop;
  std::int64_t previous_index = 0;
  bool looped = false;
  for (int tick = 0; tick < 400; ++tick) {
    render(1);
    ASSERT_GE(voice().block_phase, 0) << "tick " << tick;
    const std::int64_t index = voice().block_phase >> 24;
    looped |= index < previous_index;
    if (looped) indexes_after_loop.insert(index);
    previous_index = index;
  }
  ASSERT_TRUE(looped);
  EXPECT_EQ(*indexes_after_loop.begin(), 2);
  EXPECT_LE(*indexes_after_loop.rbegin(), 6);
  for (std::int64_t index : {3, 4, 5}) EXPECT_EQ(indexes_after_loop.count(index), 1u) << index;
}

// Entry by entry: each reads its byte and the next one of its block, the last byte of a block
// the first of the block after it in the chain (not in the image), and the end stops the voice.
// The starting phases put entries exactly on a block's last byte and on its first.
TEST_F(SampleVoiceTest, EveryEntryReadsItsByteAndTheNextUpToTheEnd) {
  const int chain_blocks[] = {1, 3, 2};
  define_sample(kShort, kShortChain, {1, 3, 2, kEnd});
  for (int block : chain_blocks) {
    for (int byte = 0; byte < kSampleBlockBytes; ++byte) {
      image[block * kSampleBlockBytes + byte] = static_cast<std::uint8_t>(byte * 7 + block * 50);
    }
  }
  const auto block_byte_at = [&](std::int64_t index, int byte) -> int {
    return index < 3 ? image[chain_blocks[index] * kSampleBlockBytes + byte] : kCentre;
  };
  const auto expected_entry = [&](std::int64_t phase) {
    const std::int64_t index = phase >> 24;
    const int byte = static_cast<int>((phase >> 16) & 0xFF);
    const int fraction = static_cast<int>((phase >> 8) & 0xFF);
    const int next = byte < 255 ? block_byte_at(index, byte + 1) : block_byte_at(index + 1, 0);
    return unity_entry((block_byte_at(index, byte) - kCentre) * (256 - fraction) + (next - kCentre) * fraction, 10);
  };
  struct Case {
    std::int32_t period;
    std::int64_t step;
    std::int64_t start;
  };
  constexpr std::int64_t kLastByte = std::int64_t{255} << 16;
  constexpr std::int64_t kFastestStep = 5972658;  // phase step of kFastestPeriod
  const Case cases[] = {
      {kPeriod, kSampleStep, 0},
      {kPeriod, kSampleStep, kLastByte - 5 * kSampleStep},
      {kPeriod, kSampleStep, kLastByte + (std::int64_t{1} << 16) - 7 * kSampleStep},
      {kFastestPeriod, kFastestStep, sample_phase(1, 255, 0) - 3 * kFastestStep},
      {0, 0, sample_phase(1, 100, 0x80)},
  };
  constexpr int kTickFrames = 300;
  for (const Case& c : cases) {
    play(kShort, c.period, c.start);
    render(kTickFrames);
    std::int64_t phase = c.start;
    for (int entry = 0; entry < 2 * kTickFrames; ++entry, phase += c.step) {
      const double expected = (phase >> 24) < 3 ? expected_entry(phase) : 0.0;
      ASSERT_EQ(mix.side[0][entry], expected) << "period " << c.period << " entry " << entry;
    }
    EXPECT_EQ(voice().block_phase, (phase >> 24) < 3 ? phase : -1) << "period " << c.period;
  }
}

// ---- Reads that stay inside the data ----

TEST_F(SampleVoiceTest, BlocksBeyondTheImageReadAsZeroBytes) {
  define_sample(kShort, kShortChain, {0xF000, 0xF001, kEnd});
  play(kShort, kPeriod, 0);
  render();
  expect_entries(0, 2 * kFrames, constant_entry(0, 10));
}

TEST_F(SampleVoiceTest, ChainIndexesBeyondTheChainReadAsTheEnd) {
  struct Case {
    std::uint32_t first_entry;
    std::vector<std::uint16_t> entries;
    std::int64_t block_phase;
  };
  constexpr auto kLastEntries = static_cast<std::uint32_t>(kBlockChainBytes - 4);
  const Case cases[] = {
      {kLastEntries, {7, 7}, sample_phase(1, 255, 0)},  // the partner lies past the chain
      {kLastEntries, {7, 7}, sample_phase(2, 0, 0)},
      {0, {7, 7}, std::int64_t{1} << 50},
      {0, {7, kJump, 0x0001}, sample_phase(1, 0, 0)},  // a jump to before the chain
  };
  for (const Case& c : cases) {
    define_sample(kShort, c.first_entry, c.entries);
    play(kShort, kPeriod, c.block_phase);
    render();
    for (int side = 0; side < kOutputSides; ++side) {
      for (int entry = 1; entry < 2 * kFrames; ++entry) EXPECT_EQ(mix.side[side][entry], 0.0);
    }
    EXPECT_EQ(voice().block_phase, -1);
  }
}

// A jump word of 0xFFFD jumps onto the jump itself: the voice stays there, silent.
TEST_F(SampleVoiceTest, JumpOntoItselfIsSilent) {
  define_sample(kShort, kShortChain, {7, kJump, 0xFFFD});
  play(kShort, kPeriod, sample_phase(1, 0, 0));
  render();
  expect_entries(0, 2 * kFrames, 0.0);
  EXPECT_EQ(voice().block_phase >> 24, 1);
}

TEST_F(SampleVoiceTest, SampleNumbersAreBytes) {
  play(0x100 + kShort, kPeriod, 0);
  render();
  EXPECT_EQ(mix.side[0][0], constant_entry(block_byte(7), 10));
}

TEST_F(PcmVoicesTest, WaveformNumbersBeyondTheImageReadAsZeroBytes) {
  voice() = playing_waveform(0x7FFFFFFF, 7, 0x100);
  render();
  expect_entries(0, 2 * kFrames, constant_entry(0, 7));
}

// ---- ADPCM voices ----

class AdpcmVoiceTest : public PcmVoicesTest {
 protected:
  static constexpr int kSample = 9;
  static constexpr int kDataBlock = 4;

  AdpcmVoiceTest() {
    adpcm_mask = kVoiceBit;
    restart_mask = kVoiceBit;
    define_sample(kSample, 0, {kDataBlock, kEnd});
    samples[kSample].block_count = 1;
  }

  // The voice as the driver starts it.
  void start(std::uint8_t flags, std::int32_t volume) {
    samples[kSample].flags = flags;
    voice().level = volume;
    adpcm() = started_adpcm(volume, kSample, kDataBlock, flags);
  }

  // What the decoder makes of the voice's data from its start.
  std::vector<std::int32_t> decoded(int code_bits, std::uint8_t flags, int count) {
    const PcmSources sources{image.data(), image.size(), samples, chain.data(), pcm_level};
    adpcm::DecoderState decoder{kDataBlock * kSampleBlockBytes, 0, kAdpcmCentre,
                                flags * 2 & adpcm::kDecoderStateMask};
    std::vector<std::int32_t> out(count);
    adpcm::decode(code_bits, sources, count, out.data(), decoder);
    return out;
  }
};

constexpr std::uint8_t kTwoBitFlag = 0x80;
constexpr std::uint8_t kTopState = 15;

// Codes that keep the value above the centre from the top state: every sample heard is
// audible, so the first silent output marks the end.
TEST_F(AdpcmVoiceTest, OneBlockPlaysExactlyItsSamplesThenSilenceWithoutDecoding) {
  struct Case {
    std::uint8_t flags;
    int length;
  };
  fill_block(kDataBlock, 0xFF);
  constexpr int kTickSamples = 100;
  for (const Case& c : {Case{kTopState, 512}, Case{kTwoBitFlag | kTopState, 1024}}) {
    for (auto& buffer : stream_buffers) buffer.assign(buffer.size(), 0.0);
    start(c.flags, 64);
    restart_mask = kVoiceBit;
    const int ticks = (c.length + 300) / kTickSamples;
    for (int tick = 0; tick < ticks; ++tick) render(kFrames, tick * kTickSamples, kTickSamples);
    ASSERT_GE(adpcm().played, kAdpcmStopped);
    // Output lags the decoder by 8 samples.
    for (int index = 8; index < c.length + 8; ++index) ASSERT_GT(stream(0, index), 0.0) << index;
    for (int index = c.length + 8; index < ticks * kTickSamples; ++index) {
      ASSERT_EQ(stream(0, index), 0.0) << index;
    }

    const AdpcmVoice ended = adpcm();
    render(kFrames, ticks * kTickSamples, kTickSamples);
    EXPECT_EQ(adpcm().data_offset, ended.data_offset) << "the decoder ran after the end";
    EXPECT_EQ(adpcm().block_step, ended.block_step);
    EXPECT_EQ(adpcm().value, ended.value);
    EXPECT_EQ(adpcm().state, ended.state);
  }
}

TEST_F(AdpcmVoiceTest, TwoBitStateKeepsItsDecoderBit) {
  fill_block(kDataBlock, 0xFF);
  start(kTwoBitFlag | kTopState, 64);
  render(kFrames, 0, 20);
  EXPECT_EQ(adpcm().state, adpcm::kTwoBitDecoderFlag | 2 * kTopState);
}

// The last 8 scaled samples of a tick are kept as the voice's history.
TEST_F(AdpcmVoiceTest, VolumeScalesTheDecodedSamples) {
  for (int index = 0; index < kSampleBlockBytes; ++index) {
    image[kDataBlock * kSampleBlockBytes + index] = static_cast<std::uint8_t>(index * 37);
  }
  constexpr int kTickSamples = 20;
  const std::vector<std::int32_t> reference = decoded(adpcm::kFourBit, kTopState, kTickSamples);
  for (std::int32_t volume : {64, 32, 0, 128}) {
    start(kTopState, volume);
    restart_mask = kVoiceBit;
    render(kFrames, 0, kTickSamples);
    for (int index = 0; index < kAdpcmHistory; ++index) {
      const std::int32_t sample = reference[kTickSamples - kAdpcmHistory + index];
      EXPECT_EQ(adpcm().history[index],
                (((sample - kAdpcmCentre) * volume) >> 6) + kAdpcmCentre)
          << "volume " << volume << " index " << index;
    }
  }
}

TEST_F(AdpcmVoiceTest, SilentVoiceAddsExactlyZero) {
  fill_block(kDataBlock, 0x5A);
  start(kTopState, 0);
  render(kFrames, 10, 50);
  for (int side = 0; side < kOutputSides; ++side) {
    for (int index = 0; index < 100; ++index) EXPECT_EQ(stream(side, index), 0.0) << index;
  }
}

// From the centre in state 0 two codes 15 decode to 0x8300 and 0x8500. Behind the restart's
// 8 centre values of history: a = 0x8500, then halved sums back to 0x8010; output 1 is
// 0x8010 + 0x8000 - 0x10000 = 16, output 0 is 0x8008 + 0x8000 - 0x10000 = 8.
TEST_F(AdpcmVoiceTest, SmoothingRunsBackwardsBehindEightSamplesOfHistory) {
  fill_block(kDataBlock, 0xFF);
  start(0, 64);
  constexpr std::int64_t kFirst = 40;
  render(kFrames, kFirst, 2);
  const double left[] = {8.0, 16.0};
  for (int side = 0; side < kOutputSides; ++side) {
    EXPECT_EQ(stream(side, kFirst - 1), 0.0);
    EXPECT_EQ(stream(side, kFirst + 2), 0.0);
    for (int index = 0; index < 2; ++index) {
      EXPECT_EQ(stream(side, kFirst + index), left[index]) << side << " " << index;
    }
  }
  EXPECT_EQ(adpcm().history[6], 0x8300);
  EXPECT_EQ(adpcm().history[7], 0x8500);
}

// The smoothing's halving truncates toward zero, for sums above zero and, at a volume loud
// enough to scale samples below zero, for sums below it too.
TEST_F(AdpcmVoiceTest, SmoothingHalvesTowardZeroOnBothSidesOfZero) {
  for (int index = 0; index < kSampleBlockBytes; ++index) {
    image[kDataBlock * kSampleBlockBytes + index] = static_cast<std::uint8_t>(index * 37);
  }
  constexpr int kTickSamples = 60;
  const std::vector<std::int32_t> reference = decoded(adpcm::kFourBit, kTopState, kTickSamples);
  for (std::int32_t volume : {64, 255}) {
    for (auto& buffer : stream_buffers) buffer.assign(buffer.size(), 0.0);
    start(kTopState, volume);
    restart_mask = kVoiceBit;
    render(kFrames, 0, kTickSamples);
    std::vector<std::int32_t> scaled(kAdpcmHistory, kAdpcmCentre);
    for (std::int32_t sample : reference) scaled.push_back((((sample - kAdpcmCentre) * volume) >> 6) + kAdpcmCentre);
    std::int32_t sum = scaled.back();
    for (int index = kTickSamples + kAdpcmHistory - 2; index >= kTickSamples; --index) sum = (sum + scaled[index]) / 2;
    std::vector<std::int32_t> smoothed(kTickSamples);
    for (int index = kTickSamples - 1; index >= 0; --index) {
      sum += scaled[index];
      smoothed[index] = sum - 2 * kAdpcmCentre;
      sum /= 2;
    }
    if (volume > 64) {
      ASSERT_LT(*std::min_element(scaled.begin(), scaled.end()), 0) << "no sample below zero";
    }
    for (int side = 0; side < kOutputSides; ++side) {
      for (int index = 0; index < kTickSamples; ++index) {
        ASSERT_EQ(stream(side, index), smoothed[index]) << "volume " << volume << " side " << side << " index " << index;
      }
    }
  }
}

// ---- Gains ----

// Direct voices: g = PcmLevel x 4 / 2048 / 256 x pcmVolume / 100, and on a side
// pan x g / 100 (stereo) or g itself (mono); ADPCM voices: pan / 100 or no factor.
TEST_F(PcmVoicesTest, GainsFollowTheirFormulasBitForBit) {
  pcm_level = 1234;
  pcm_volume = 37;
  pan[2 * kVoice] = 73;
  pan[2 * kVoice + 1] = 41;
  fill_block(1, 200);
  voice() = playing_waveform(1, 45, 0x100);
  const double g = 1234 * 4.0 / 2048 / 256 * 37 / 100;
  render();
  for (int side = 0; side < kOutputSides; ++side) {
    const double side_gain = kOutputSides == 2 ? pan[2 * kVoice + side] * g / 100 : g;
    EXPECT_EQ(mix.side[side][3], 256 * (200 - kCentre) * side_gain * 45) << side;
  }

  adpcm_mask = kVoiceBit;
  restart_mask = kVoiceBit;
  fill_block(4, 0xFF);
  samples[0].block_count = 1;
  adpcm() = started_adpcm(64, 0, 4, 0);
  render(kFrames, 0, 2);
  for (int side = 0; side < kOutputSides; ++side) {
    const double factor = kOutputSides == 2 ? pan[2 * kVoice + side] / 100.0 : 1.0;
    EXPECT_EQ(stream(side, 0), 8 * factor) << side;
    EXPECT_EQ(stream(side, 1), 16 * factor) << side;
  }
}

}  // namespace
