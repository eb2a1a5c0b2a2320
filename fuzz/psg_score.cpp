#include "psg_score.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "driver/song_format.h"
#include "fuzz_choices.h"

namespace {

constexpr int kMostScoreFrames = 20000;  // under half a second, which keeps each run short
constexpr int kMostBlockFrames = kMixEntries / 2;  // the mix holds two entries per frame
constexpr int kMostShortBlockFrames = 4;
constexpr int kMostPsgVolume = 500;
constexpr int kMostPan = 100;
// Which action a step takes, out of kActionWeight: mostly writes, else renders.
constexpr int kActionWeight = 8;
constexpr int kWriteWeight = 5;
// Registers written the most: the mixer, the volumes and the envelope's shape.
constexpr std::uint8_t kFavouredRegisters[] = {7, 8, 9, 10, kPsgEnvelopeShapeRegister};
constexpr ChannelSet kEveryPsgChannel = (1u << kPsgToneChannels) - 1;

std::uint8_t scoreRegister(FuzzChoices& choices) {
  if (choices.oneIn(2)) return static_cast<std::uint8_t>(choices.below(kPsgRegisters));
  return kFavouredRegisters[choices.below(std::size(kFavouredRegisters))];
}

// Mostly a byte of the input; now and then a small value: a tone period of 0 to 2 or the
// lowest volumes.
std::uint8_t scoreValue(FuzzChoices& choices) {
  return choices.oneIn(4) ? static_cast<std::uint8_t>(choices.below(3)) : choices.byte();
}

// Now and then a block of no frame at all, or of a few.
int blockFrames(FuzzChoices& choices) {
  return choices.oneIn(3) ? choices.between(0, kMostShortBlockFrames) : choices.between(1, kMostBlockFrames);
}

PsgScoreStep decodeStep(FuzzChoices& choices) {
  PsgScoreStep step;
  if (choices.below(kActionWeight) < kWriteWeight) {
    step.reg = scoreRegister(choices);
    step.value = scoreValue(choices);
    return step;
  }
  step.renders = true;
  step.frames = blockFrames(choices);
  step.muted = choices.oneIn(2) ? 0 : choices.byte() & kEveryPsgChannel;
  return step;
}

// As the driver writes a register: a write of the envelope's shape restarts the envelope.
void writeRegister(PsgUnit& psg, std::uint8_t reg, std::uint8_t value) {
  psg.regs[reg] = value;
  if (reg == kPsgEnvelopeShapeRegister) {
    psg.envelope_phase = 0.0;
    psg.envelope_restart = 1;
  }
}

// The mono build has no pan.
const std::int32_t* panOf(const PsgScore& score) { return ZUWIN_STEREO ? score.pan : nullptr; }

// Where the PSG stands differently after two renders of the same block; empty when nowhere.
std::string stateDifference(const PsgUnit& heard, const PsgUnit& other) {
  for (int channel = 0; channel < kPsgToneChannels; ++channel) {
    if (heard.tone_phase[channel] != other.tone_phase[channel]) return "tone phase of channel " + std::to_string(channel);
    if (heard.noise_phase[channel] != other.noise_phase[channel]) return "noise phase of channel " + std::to_string(channel);
  }
  if (heard.envelope_phase != other.envelope_phase) return "envelope phase";
  if (heard.envelope_restart != other.envelope_restart) return "envelope restart";
  return {};
}

}  // namespace

PsgScore decodePsgScore(std::span<const std::uint8_t> input) {
  FuzzChoices choices(input);
  PsgScore score;
  score.psgVolume = choices.oneIn(2) ? 100 : choices.between(0, kMostPsgVolume);
  for (std::int32_t& percent : score.pan) percent = choices.oneIn(2) ? kMostPan : choices.between(0, kMostPan);
  int frames = 0;
  while (!choices.exhausted() && frames < kMostScoreFrames) {
    score.steps.push_back(decodeStep(choices));
    frames += score.steps.back().frames;
  }
  return score;
}

PsgScoreRun runPsgScore(const PsgScore& score) {
  psg_build_tables();
  PsgScoreRun run;
  PsgUnit psg;
  psg_reset(psg);
  // The heard channels together, each heard channel alone, and their sum.
  static MixAccumulators together;
  static MixAccumulators alone;
  static MixAccumulators sum;
  for (const PsgScoreStep& step : score.steps) {
    if (!step.renders) {
      writeRegister(psg, step.reg, step.value);
      continue;
    }
    const int entries = 2 * step.frames;
    const auto clear = [entries](MixAccumulators& mix) {
      for (double* side : mix.side) std::fill(side, side + entries, 0.0);
    };
    clear(together);
    clear(sum);
    const PsgUnit before = psg;
    psg_render(psg, step.frames, score.psgVolume, panOf(score), step.muted, together);
    for (int channel = 0; channel < kPsgToneChannels && run.mismatch.empty(); ++channel) {
      if ((step.muted >> channel) & 1u) continue;
      PsgUnit single = before;
      clear(alone);
      psg_render(single, step.frames, score.psgVolume, panOf(score), kEveryPsgChannel & ~(1u << channel), alone);
      if (const std::string difference = stateDifference(psg, single); !difference.empty()) {
        run.mismatch = "the " + difference + " differs with channel " + std::to_string(channel) + " heard alone";
      }
      for (int side = 0; side < kOutputSides; ++side) {
        for (int entry = 0; entry < entries; ++entry) sum.side[side][entry] += alone.side[side][entry];
      }
    }
    for (int side = 0; side < kOutputSides && run.mismatch.empty(); ++side) {
      for (int entry = 0; entry < entries; ++entry) {
        if (together.side[side][entry] == sum.side[side][entry]) continue;
        run.mismatch = "mix entry " + std::to_string(run.entries + entry) + " of side " + std::to_string(side) +
                       " is " + std::to_string(together.side[side][entry]) + " heard together and " +
                       std::to_string(sum.side[side][entry]) + " as the sum of the channels alone";
        break;
      }
    }
    for (int entry = 0; entry < entries; ++entry) run.soundingEntries += together.side[0][entry] != 0.0 ? 1 : 0;
    run.entries += entries;
    if (!run.mismatch.empty()) break;
  }
  return run;
}
