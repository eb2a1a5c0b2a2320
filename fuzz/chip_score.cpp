#include "chip_score.h"

#include <algorithm>
#include <array>
#include <memory>

#include "fuzz_choices.h"
#include "synth/opll_chip.h"

namespace {

constexpr int kHighestScoreRegister = 0x38;
constexpr int kMostScoreSamples = 6000;  // a tenth of a second, which keeps each run short
constexpr int kMostBlockSamples = 700;
constexpr int kMostShortBlockSamples = 4;
// Which action a step takes, out of kActionWeight: mostly writes, then renders.
constexpr int kActionWeight = 32;
constexpr int kWriteWeight = 20;
constexpr int kRenderPairWeight = 8;
constexpr int kRenderAloneWeight = 2;
constexpr int kMuteWeight = 1;  // and the rest resets
// Which chips a step names, out of kChipsWeight: mostly both, else the left or the right one.
constexpr int kChipsWeight = 8;
constexpr int kBothChipsWeight = 6;
// Registers written the most: the instrument and volume row, the key and block row, rhythm.
constexpr std::uint8_t kFavouredRegisters[] = {0x30, 0x20, 0x10, 0x0E};
constexpr int kChannels = 9;
// Clocks and rates other than the player's, one score in kOtherTimingShare: the chip runs
// from about 0.26 to 11 samples per request, or all but exactly one; at the rates above the
// chip's own, a request that runs no chip sample leaves a register write waiting.
constexpr int kOtherTimingShare = 4;
constexpr std::uint32_t kOtherClocks[] = {opll::kPlayerClock, 3579545 * 2, 4000000};
constexpr std::uint32_t kOtherRates[] = {opll::kPlayerRate, 44100, 22050, 8800, 49715, 72000, 96000, 192000};
// One write to both chips in kOneBitApartShare gives the right chip a value one bit apart.
constexpr int kOneBitApartShare = 4;
constexpr int kBitsPerValue = 8;

struct ChipDeleter {
  void operator()(OpllChip* chip) const { opll::destroy(chip); }
};
using Chip = std::unique_ptr<OpllChip, ChipDeleter>;

Chip newChip(std::uint32_t clock, std::uint32_t rate) { return Chip(opll::create(clock, rate)); }

std::uint8_t scoreRegister(FuzzChoices& choices) {
  if (choices.oneIn(2)) return static_cast<std::uint8_t>(choices.below(kHighestScoreRegister + 1));
  const std::uint8_t row = kFavouredRegisters[choices.below(std::size(kFavouredRegisters))];
  return row == 0x0E ? row : static_cast<std::uint8_t>(row + choices.below(kChannels));
}

// Now and then a block of no sample at all.
int blockSamples(FuzzChoices& choices) {
  return choices.oneIn(3) ? choices.between(0, kMostShortBlockSamples) : choices.between(1, kMostBlockSamples);
}

// Mostly both chips, as the player drives them, so that a pair stays twins for a while and
// a single write to one chip parts them anywhere in the score, in any of their fields.
ScoreChips scoreChips(FuzzChoices& choices) {
  const int pick = choices.below(kChipsWeight);
  if (pick < kBothChipsWeight) return ScoreChips::both;
  return pick % 2 == 0 ? ScoreChips::left : ScoreChips::right;
}

ScoreStep decodeStep(FuzzChoices& choices) {
  ScoreStep step;
  const int kind = choices.below(kActionWeight);
  step.chips = scoreChips(choices);
  if (kind < kWriteWeight) {
    step.action = ScoreAction::write;
    step.reg = scoreRegister(choices);
    step.value = choices.byte();
    if (step.chips == ScoreChips::both && choices.oneIn(kOneBitApartShare)) {
      step.rightDifference = static_cast<std::uint8_t>(1u << choices.below(kBitsPerValue));
    }
  } else if (kind < kWriteWeight + kRenderPairWeight) {
    step.action = ScoreAction::renderPair;
    step.samples = blockSamples(choices);
    step.oneByOne = choices.oneIn(8);
  } else if (kind < kWriteWeight + kRenderPairWeight + kRenderAloneWeight) {
    step.action = ScoreAction::renderAlone;
    step.samples = blockSamples(choices);
    step.oneByOne = choices.oneIn(4);
  } else if (kind < kWriteWeight + kRenderPairWeight + kRenderAloneWeight + kMuteWeight) {
    step.action = ScoreAction::mute;
    step.mutedOutputs = choices.word();
  } else {
    step.action = ScoreAction::reset;
  }
  return step;
}

// A pair of chips, which the score runs either together or each alone.
struct ChipPair {
  explicit ChipPair(const ChipScore& score)
      : left(newChip(score.clock, score.leftRate)), right(newChip(score.clock, score.rightRate)) {}

  Chip left;
  Chip right;

  template <typename Action>
  void forChips(ScoreChips chips, Action action) {
    if (chips != ScoreChips::right) action(left.get());
    if (chips != ScoreChips::left) action(right.get());
  }
};

// Applies a step that renders nothing to the chips it names.
void applyToChips(const ScoreStep& step, ChipPair& pair) {
  pair.forChips(step.chips, [&](OpllChip* chip) {
    const std::uint8_t difference = chip == pair.right.get() ? step.rightDifference : 0;
    switch (step.action) {
      case ScoreAction::write:
        opll::write_register(chip, step.reg, static_cast<std::uint8_t>(step.value ^ difference));
        break;
      case ScoreAction::reset: opll::reset(chip); break;
      case ScoreAction::mute: opll::set_muted_outputs(chip, step.mutedOutputs); break;
      case ScoreAction::renderPair:
      case ScoreAction::renderAlone: break;
    }
  });
}

void renderAlone(OpllChip* chip, std::int16_t* samples, int count, bool oneByOne) {
  if (!oneByOne) {
    opll::calc_block(chip, samples, count);
    return;
  }
  for (int sample = 0; sample < count; ++sample) samples[sample] = opll::calc(chip);
}

void renderPair(ChipPair& pair, std::int16_t* left, std::int16_t* right, int count, bool oneByOne) {
  if (!oneByOne) {
    opll::calc_pair_block(pair.left.get(), pair.right.get(), left, right, count);
    return;
  }
  for (int sample = 0; sample < count; ++sample) opll::calc_pair(pair.left.get(), pair.right.get(), left[sample], right[sample]);
}

std::string mismatchText(const char* chip, long sample, int paired, int alone) {
  return std::string("the ") + chip + " chip's sample " + std::to_string(sample) + " is " + std::to_string(paired) +
         " in the pair and " + std::to_string(alone) + " alone";
}

}  // namespace

ChipScore decodeChipScore(std::span<const std::uint8_t> input) {
  FuzzChoices choices(input);
  ChipScore score;
  score.clock = opll::kPlayerClock;
  score.leftRate = score.rightRate = opll::kPlayerRate;
  if (choices.oneIn(kOtherTimingShare)) {
    score.clock = kOtherClocks[choices.below(std::size(kOtherClocks))];
    score.leftRate = kOtherRates[choices.below(std::size(kOtherRates))];
    score.rightRate = choices.oneIn(4) ? kOtherRates[choices.below(std::size(kOtherRates))] : score.leftRate;
  }
  int samples = 0;
  while (!choices.exhausted() && samples < kMostScoreSamples) {
    score.steps.push_back(decodeStep(choices));
    samples += score.steps.back().samples;
  }
  return score;
}

ChipScoreRun runChipScore(const ChipScore& score) {
  ChipScoreRun run;
  ChipPair paired(score);
  ChipPair alone(score);
  if (!paired.left || !paired.right || !alone.left || !alone.right) return run;
  std::array<std::vector<std::int16_t>, 4> buffers;  // paired left and right, alone left and right
  for (const ScoreStep& step : score.steps) {
    if (step.action != ScoreAction::renderPair && step.action != ScoreAction::renderAlone) {
      applyToChips(step, paired);
      applyToChips(step, alone);
      continue;
    }
    for (std::vector<std::int16_t>& buffer : buffers) buffer.assign(static_cast<std::size_t>(step.samples), 0);
    // Rendering the pair together renders both chips, whatever the step names.
    const ScoreChips chips = step.action == ScoreAction::renderPair ? ScoreChips::both : step.chips;
    if (step.action == ScoreAction::renderPair) {
      renderPair(paired, buffers[0].data(), buffers[1].data(), step.samples, step.oneByOne);
    } else {
      if (chips != ScoreChips::right) renderAlone(paired.left.get(), buffers[0].data(), step.samples, step.oneByOne);
      if (chips != ScoreChips::left) renderAlone(paired.right.get(), buffers[1].data(), step.samples, step.oneByOne);
    }
    if (chips != ScoreChips::right) renderAlone(alone.left.get(), buffers[2].data(), step.samples, false);
    if (chips != ScoreChips::left) renderAlone(alone.right.get(), buffers[3].data(), step.samples, false);
    for (int sample = 0; sample < step.samples && run.mismatch.empty(); ++sample) {
      const auto at = static_cast<std::size_t>(sample);
      if (buffers[0][at] != buffers[2][at]) run.mismatch = mismatchText("left", run.samples + sample, buffers[0][at], buffers[2][at]);
      if (buffers[1][at] != buffers[3][at]) run.mismatch = mismatchText("right", run.samples + sample, buffers[1][at], buffers[3][at]);
      if (buffers[2][at] != 0 || buffers[3][at] != 0) ++run.soundingSamples;
    }
    run.samples += step.samples;
    if (!run.mismatch.empty()) break;
  }
  return run;
}
