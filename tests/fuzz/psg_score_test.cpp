// The structured fuzzers' register scores for the PSG (psg_score.h): random bytes decode into
// scores that write every register, small tone periods among the values, render blocks of
// many lengths with channels muted or not, and sound; the channels heard together add what
// each adds alone, and a channel muted runs on as it runs heard. A decoder that broke would
// quietly leave the PSG's modes that songs seldom reach unfuzzed.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "driver/song_format.h"
#include "psg_score.h"
#include "random_fuzz_input.h"
#include "structured_song_decoder.h"

namespace {

constexpr int kInputs = 60;
constexpr std::size_t kLongestInput = 1500;
constexpr std::size_t kScoreLengths = 1200;

PsgScoreStep write(std::uint8_t reg, std::uint8_t value) {
  PsgScoreStep step;
  step.reg = reg;
  step.value = value;
  return step;
}

PsgScoreStep render(int frames, ChannelSet muted = 0) {
  PsgScoreStep step;
  step.renders = true;
  step.frames = frames;
  step.muted = muted;
  return step;
}

PsgScore scoreOf(std::vector<PsgScoreStep> steps) {
  PsgScore score;
  for (std::int32_t& percent : score.pan) percent = 100;
  score.steps = std::move(steps);
  return score;
}

TEST(PsgScoreTest, RandomBytesDecodeIntoScoresThatSoundAndAgree) {
  std::mt19937 random(20261213);
  std::set<std::uint8_t> registers;
  std::set<int> blockSizes;
  std::set<ChannelSet> mutedSets;
  std::set<std::int32_t> volumes;
  bool smallTonePeriod = false;
  long soundingEntries = 0;
  for (int input = 0; input < kInputs; ++input) {
    const PsgScore score = decodePsgScore(randomFuzzInput(random, kLongestInput));
    volumes.insert(score.psgVolume);
    for (const PsgScoreStep& step : score.steps) {
      if (step.renders) {
        blockSizes.insert(step.frames);
        mutedSets.insert(step.muted);
      } else {
        registers.insert(step.reg);
        smallTonePeriod = smallTonePeriod || (step.reg < 6 && step.value < 3);
      }
    }
    const PsgScoreRun run = runPsgScore(score);
    EXPECT_EQ(run.mismatch, "") << "input " << input;
    soundingEntries += run.soundingEntries;
  }
  EXPECT_EQ(registers.size(), std::size_t{kPsgRegisters});
  EXPECT_TRUE(smallTonePeriod);
  EXPECT_TRUE(blockSizes.count(0) && blockSizes.count(1));
  EXPECT_GT(blockSizes.size(), 50u);
  EXPECT_EQ(mutedSets.size(), 8u);
  EXPECT_GT(volumes.size(), 2u);
  EXPECT_GT(soundingEntries, 0);
}

// Tone, noise and envelope, alone and mixed, with periods that hold the tone still and with
// a channel muted: each score sounds, and its channels together add what they add alone.
TEST(PsgScoreTest, TheChannelsTogetherAddWhatTheyAddAlone) {
  constexpr std::uint8_t kMixer = 7;
  constexpr std::uint8_t kVolumeA = 8;
  constexpr std::uint8_t kVolumeB = 9;
  constexpr std::uint8_t kVolumeC = 10;
  constexpr std::uint8_t kEnvelopeMode = 0x10;
  struct Case {
    const char* name;
    std::vector<PsgScoreStep> steps;
  };
  const std::vector<Case> cases = {
      {"three tones", {write(0, 0x40), write(2, 0x55), write(3, 1), write(4, 0x20), write(5, 2), write(kMixer, 0xF8),
                       write(kVolumeA, 15), write(kVolumeB, 12), write(kVolumeC, 9), render(735), render(400, 2)}},
      {"tone periods that hold still", {write(0, 0), write(2, 1), write(4, 2), write(kMixer, 0xF8), write(kVolumeA, 15),
                                        write(kVolumeB, 15), write(kVolumeC, 15), render(300), render(1)}},
      {"noise and tone", {write(6, 0), write(0, 0x80), write(kMixer, 0xC0), write(kVolumeA, 14), write(kVolumeB, 10),
                          write(kVolumeC, 6), render(810), write(6, 31), render(17, 1)}},
      {"envelope shapes", {write(0, 0x30), write(kMixer, 0xFE), write(kVolumeA, kEnvelopeMode), write(kVolumeB, kEnvelopeMode),
                           write(11, 1), write(12, 0), write(kPsgEnvelopeShapeRegister, 14), render(500), render(0),
                           write(kPsgEnvelopeShapeRegister, 9), render(300, 4), write(11, 0), write(12, 0), render(300)}},
  };
  for (const Case& test : cases) {
    const PsgScoreRun run = runPsgScore(scoreOf(test.steps));
    EXPECT_EQ(run.mismatch, "") << test.name;
    EXPECT_GT(run.soundingEntries, 0) << test.name;
  }
}

TEST(PsgScoreTest, AnotherSmallShareOfTheInputsArePsgScores) {
  int scores = 0;
  for (std::size_t length = 1; length <= kScoreLengths; ++length) {
    if (!isPsgScore(length)) continue;
    ++scores;
    EXPECT_FALSE(isChipScore(length)) << length;
  }
  EXPECT_GT(scores, static_cast<int>(kScoreLengths / 20));
  EXPECT_LT(scores, static_cast<int>(kScoreLengths / 6));
}

}  // namespace
