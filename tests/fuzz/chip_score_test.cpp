// The structured fuzzers' register scores for a pair of FM chips (chip_score.h): random bytes
// decode into scores that write every kind of register of one chip or both, render blocks of
// many sizes as a pair and alone, and sound; a pair gives the samples of its chips alone,
// whether the two run as twins or apart. A decoder that broke would quietly leave the chips'
// lone and twin paths unfuzzed.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "chip_score.h"
#include "random_fuzz_input.h"
#include "structured_song_decoder.h"
#include "synth/opll_chip.h"

namespace {

constexpr int kInputs = 60;
constexpr std::size_t kLongestInput = 1500;
constexpr std::size_t kChipScoreLengths = 1200;
// An output rate above the chip's own, where some requests run no chip sample.
constexpr std::uint32_t kRateAboveTheChips = 192000;

ScoreStep write(ScoreChips chips, std::uint8_t reg, std::uint8_t value, std::uint8_t rightDifference = 0) {
  ScoreStep step;
  step.chips = chips;
  step.reg = reg;
  step.value = value;
  step.rightDifference = rightDifference;
  return step;
}

ScoreStep render(ScoreAction action, int samples, ScoreChips chips = ScoreChips::both, bool oneByOne = false) {
  ScoreStep step;
  step.action = action;
  step.chips = chips;
  step.samples = samples;
  step.oneByOne = oneByOne;
  return step;
}

TEST(ChipScoreTest, RandomBytesDecodeIntoScoresThatSoundAndAgree) {
  std::mt19937 random(20261213);
  std::set<ScoreAction> actions;
  std::set<std::uint8_t> registers;
  std::set<int> blockSizes;
  std::set<std::uint32_t> rates;
  bool writesOneChip = false;
  bool writesOneBitApart = false;
  bool rendersNoSample = false;
  long soundingSamples = 0;
  for (int input = 0; input < kInputs; ++input) {
    const ChipScore score = decodeChipScore(randomFuzzInput(random, kLongestInput));
    rates.insert(score.leftRate);
    for (const ScoreStep& step : score.steps) {
      actions.insert(step.action);
      if (step.action == ScoreAction::write) {
        registers.insert(step.reg);
        writesOneChip = writesOneChip || step.chips != ScoreChips::both;
        writesOneBitApart = writesOneBitApart || std::has_single_bit(step.rightDifference);
      }
      if (step.samples > 0) blockSizes.insert(step.samples);
      const bool renders = step.action == ScoreAction::renderPair || step.action == ScoreAction::renderAlone;
      rendersNoSample = rendersNoSample || (renders && step.samples == 0);
    }
    const ChipScoreRun run = runChipScore(score);
    EXPECT_EQ(run.mismatch, "") << "input " << input;
    soundingSamples += run.soundingSamples;
  }
  EXPECT_EQ(actions.size(), 5u);
  EXPECT_TRUE(registers.count(0x0E) && registers.count(0x38) && registers.count(0x00));
  EXPECT_GT(registers.size(), 40u);
  EXPECT_TRUE(writesOneChip);
  EXPECT_TRUE(writesOneBitApart);
  EXPECT_GT(blockSizes.size(), 50u);
  EXPECT_TRUE(blockSizes.count(1));
  EXPECT_TRUE(rendersNoSample);
  EXPECT_GT(rates.size(), 2u);
  EXPECT_TRUE(std::any_of(rates.begin(), rates.end(), [](std::uint32_t rate) { return rate > opll::kPlayerRate; }));
  EXPECT_GT(soundingSamples, 0);
}

// Chips that differ in more than their volumes run apart; chips alike but for them, as twins;
// rhythm mode on one chip only, and a chip rendered alone between pair blocks, part them too.
TEST(ChipScoreTest, APairAgreesWithItsChipsAloneAsTwinsAndApart) {
  struct Case {
    const char* name;
    std::vector<ScoreStep> steps;
    std::uint32_t rate = opll::kPlayerRate;
  };
  const std::vector<Case> cases = {
      {"twins panned by volume",
       {write(ScoreChips::both, 0x10, 0x80), write(ScoreChips::both, 0x20, 0x19), write(ScoreChips::left, 0x30, 0x30),
        write(ScoreChips::right, 0x30, 0x3F), render(ScoreAction::renderPair, 900)}},
      {"different instruments",
       {write(ScoreChips::both, 0x10, 0x80), write(ScoreChips::both, 0x20, 0x19), write(ScoreChips::left, 0x30, 0x10),
        write(ScoreChips::right, 0x30, 0x70), render(ScoreAction::renderPair, 700),
        render(ScoreAction::renderPair, 3, ScoreChips::both, true)}},
      {"rhythm on one chip",
       {write(ScoreChips::both, 0x16, 0x20), write(ScoreChips::both, 0x26, 0x05), write(ScoreChips::right, 0x0E, 0x3F),
        render(ScoreAction::renderPair, 800)}},
      {"one chip rendered alone between pair blocks",
       {write(ScoreChips::both, 0x11, 0xC0), write(ScoreChips::both, 0x31, 0x30), write(ScoreChips::both, 0x21, 0x1B),
        render(ScoreAction::renderPair, 300),
        render(ScoreAction::renderAlone, 17, ScoreChips::left), render(ScoreAction::renderPair, 300),
        write(ScoreChips::left, 0x21, 0x0B), render(ScoreAction::renderPair, 300)}},
      {"a write to both, its sustain bit on the right chip only",
       {write(ScoreChips::both, 0x12, 0x90), write(ScoreChips::both, 0x32, 0x40), write(ScoreChips::both, 0x22, 0x1A),
        render(ScoreAction::renderPair, 200), write(ScoreChips::both, 0x22, 0x0A, 0x20),
        render(ScoreAction::renderPair, 600)}},
      {"twins made while a write waits through requests of no chip sample",
       {write(ScoreChips::both, 0x13, 0x80), write(ScoreChips::both, 0x33, 0x30), render(ScoreAction::renderPair, 3),
        write(ScoreChips::both, 0x23, 0x19), render(ScoreAction::renderPair, 3), write(ScoreChips::both, 0x14, 0x80),
        render(ScoreAction::renderPair, 400)},
       kRateAboveTheChips},
  };
  for (const Case& test : cases) {
    const ChipScoreRun run = runChipScore(ChipScore{opll::kPlayerClock, test.rate, test.rate, test.steps});
    EXPECT_EQ(run.mismatch, "") << test.name;
    EXPECT_GT(run.soundingSamples, 0) << test.name;
  }
}

TEST(ChipScoreTest, ASmallShareOfTheInputsAreChipScores) {
  int scores = 0;
  for (std::size_t length = 1; length <= kChipScoreLengths; ++length) scores += isChipScore(length) ? 1 : 0;
  EXPECT_GT(scores, static_cast<int>(kChipScoreLengths / 20));
  EXPECT_LT(scores, static_cast<int>(kChipScoreLengths / 6));
}

}  // namespace
