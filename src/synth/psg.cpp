#include <cmath>
#include <cstring>

#include "synth/sound_generation.h"

namespace {

constexpr int kMixerRegister = 7;
// Each volume step is 3 dB: a factor of the square root of two.
constexpr double kLevelStepFactor = 1.41421356;

}  // namespace

void psg_reset(PsgUnit& psg) {
  psg = {};
  psg.regs[kMixerRegister] = kPsgMixerAfterReset;
  psg.envelope_phase = kPsgEnvelopeRepeatStart;
  for (int level = 1; level < kPsgLevels; ++level) psg.level[level] = std::pow(kLevelStepFactor, level);
}
