#include "synth/opll_chip.h"
#include "synth/sound_generation.h"

namespace {

constexpr double kTicksPerSecond = 59.94;
constexpr double kFmRate = 49716.0;

// Start of tick `tick` on a sample axis of `rate` samples per second.
double tick_start(int tick, double rate) { return tick * rate / kTicksPerSecond; }

int fm_samples_of_tick(int tick) {
  return static_cast<int>(tick_start(tick + 1, kFmRate)) - static_cast<int>(tick_start(tick, kFmRate));
}

}  // namespace

void mixer_reset() {}

void mixer_begin_tick(int) {}

void mixer_render_tick(int tick, OpllChip* const* chips, int chip_count) {
  const int samples = fm_samples_of_tick(tick);
  for (int sample = 0; sample < samples; ++sample) {
    for (int chip = 0; chip < chip_count; ++chip) opll::calc(chips[chip]);
  }
}
