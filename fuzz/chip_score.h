#pragma once
// A register score for a pair of FM chips, decoded from the fuzzer's bytes, and its run
// through the chips' public interface.
//
// The player drives its left and right chip alike but for their volumes, so that the pair
// runs as twins; a score writes any register of either chip or both with any value --
// instruments, rhythm mode, keys and volumes that differ between the two, or values one bit
// apart -- resets and mutes
// them, and renders blocks of any size between, as pairs or one chip at a time, at the
// player's clock and rate or others. The same
// score runs on a second pair of chips, each on its own: a pair must give exactly the samples
// that its two chips give alone, whether it ran as twins or apart.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ScoreChips { both, left, right };

enum class ScoreAction {
  write,         // the register `reg` of the chips takes `value`
  reset,         // the chips are reset
  mute,          // the chips leave out the outputs of the bits of `mutedOutputs`
  renderPair,    // `samples` samples of both chips together, as a block or one by one
  renderAlone,   // `samples` samples of the chips on their own, as a block or one by one
};

struct ScoreStep {
  ScoreAction action = ScoreAction::write;
  ScoreChips chips = ScoreChips::both;
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
  // In a write to both: the bits in which the right chip's value differs from `value`, now
  // and then a single one, so that the pair differs in one field alone.
  std::uint8_t rightDifference = 0;
  std::uint16_t mutedOutputs = 0;
  int samples = 0;
  bool oneByOne = false;  // calc or calc_pair for each sample rather than a block call
};

struct ChipScore {
  // The chips' input clock and output rates: mostly the player's, now and then others, where
  // a request of an output sample runs no chip sample or several.
  std::uint32_t clock = 0;
  std::uint32_t leftRate = 0;
  std::uint32_t rightRate = 0;
  std::vector<ScoreStep> steps;
};

// Every input decodes, however short: past its last byte the score ends.
ChipScore decodeChipScore(std::span<const std::uint8_t> input);

struct ChipScoreRun {
  std::string mismatch;  // where the pair and the chips alone first differ; empty when never
  long samples = 0;      // the samples each chip gave
  long soundingSamples = 0;  // of them, those that were not silent
};

// Runs the score on a pair of chips and on two chips alone, and compares them.
ChipScoreRun runChipScore(const ChipScore& score);
