// One YM2413 chip rendering one second of output (49716 samples) per iteration: nine melodic
// channels, and rhythm mode with every drum. Every 60 Hz tick strikes notes again, as the
// player's driver would: the next melodic channel in turn, or all five drums; the tick's
// samples are then asked for in one block, as the mixer asks for them. The same again with a
// left and a right chip panned by their channel volumes, as the stereo player runs them.
// "x_realtime" is seconds of audio per second of computing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "synth/opll_chip.h"

namespace {

constexpr std::uint32_t kSamplesPerTick = 829;  // 49716 / 59.94

// The samples of the tick that starts at `sample` within the second.
int tick_samples(std::uint32_t sample) { return static_cast<int>(std::min(kSamplesPerTick, opll::kPlayerRate - sample)); }

constexpr std::uint16_t kFnums[opll::kChannelCount] = {0x0AC, 0x0B6, 0x0C1, 0x0CC, 0x0D8,
                                                       0x0E5, 0x0F2, 0x101, 0x110};

void start_melodic_notes(OpllChip* chip) {
  for (int channel = 0; channel < opll::kChannelCount; ++channel) {
    const std::uint16_t fnum = kFnums[channel];
    opll::write_register(chip, 0x30 + channel, static_cast<std::uint8_t>((channel + 1) << 4));
    opll::write_register(chip, 0x10 + channel, static_cast<std::uint8_t>(fnum & 0xFF));
    opll::write_register(chip, 0x20 + channel,
                         static_cast<std::uint8_t>(0x10 | (4 << 1) | (fnum >> 8)));
  }
}

void restrike_next_melodic_note(OpllChip* chip, int tick) {
  const int channel = tick % opll::kChannelCount;
  const std::uint8_t key_on_value = chip->regs[0x20 + channel] | 0x10;
  opll::write_register(chip, 0x20 + channel, key_on_value & ~0x10);
  opll::write_register(chip, 0x20 + channel, key_on_value);
}

void start_drums(OpllChip* chip) {
  opll::write_register(chip, 0x16, 0x20);
  opll::write_register(chip, 0x26, 0x05);
  opll::write_register(chip, 0x17, 0x50);
  opll::write_register(chip, 0x27, 0x05);
  opll::write_register(chip, 0x18, 0xC0);
  opll::write_register(chip, 0x28, 0x01);
  opll::write_register(chip, 0x0E, 0x3F);
}

void restrike_drums(OpllChip* chip, int /*tick*/) {
  opll::write_register(chip, 0x0E, 0x20);
  opll::write_register(chip, 0x0E, 0x3F);
}

// The right chip's channels sound quieter by this volume nibble (its drums by the same).
constexpr std::uint8_t kRightVolume = 3;

void pan_right(OpllChip* chip) {
  for (int channel = 0; channel < opll::kChannelCount; ++channel) {
    const std::uint8_t instrument_and_volume = chip->regs[0x30 + channel];
    const bool drum_volumes = chip->rhythm && channel >= 7;
    const std::uint8_t high = drum_volumes ? static_cast<std::uint8_t>(kRightVolume << 4)
                                           : static_cast<std::uint8_t>(instrument_and_volume & 0xF0);
    opll::write_register(chip, 0x30 + channel, static_cast<std::uint8_t>(high | kRightVolume));
  }
}

template <void (*start)(OpllChip*), void (*restrike)(OpllChip*, int)>
void render_one_second_panned(benchmark::State& state) {
  OpllChip* left = opll::create(opll::kPlayerClock, opll::kPlayerRate);
  OpllChip* right = opll::create(opll::kPlayerClock, opll::kPlayerRate);
  start(left);
  start(right);
  pan_right(right);
  int tick = 0;
  std::array<std::int16_t, kSamplesPerTick> left_samples{};
  std::array<std::int16_t, kSamplesPerTick> right_samples{};
  for (auto _ : state) {
    for (std::uint32_t sample = 0; sample < opll::kPlayerRate; sample += kSamplesPerTick) {
      restrike(left, tick);
      restrike(right, tick++);
      opll::calc_pair_block(left, right, left_samples.data(), right_samples.data(), tick_samples(sample));
      benchmark::DoNotOptimize(left_samples.data());
      benchmark::DoNotOptimize(right_samples.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * opll::kPlayerRate);
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  opll::destroy(left);
  opll::destroy(right);
}

template <void (*start)(OpllChip*), void (*restrike)(OpllChip*, int)>
void render_one_second(benchmark::State& state) {
  OpllChip* chip = opll::create(opll::kPlayerClock, opll::kPlayerRate);
  start(chip);
  int tick = 0;
  std::array<std::int16_t, kSamplesPerTick> samples{};
  for (auto _ : state) {
    for (std::uint32_t sample = 0; sample < opll::kPlayerRate; sample += kSamplesPerTick) {
      restrike(chip, tick++);
      opll::calc_block(chip, samples.data(), tick_samples(sample));
      benchmark::DoNotOptimize(samples.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * opll::kPlayerRate);
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  opll::destroy(chip);
}

void BM_NineMelodicChannels(benchmark::State& state) {
  render_one_second<start_melodic_notes, restrike_next_melodic_note>(state);
}
void BM_RhythmModeAllDrums(benchmark::State& state) {
  render_one_second<start_drums, restrike_drums>(state);
}

void BM_PannedPairNineMelodicChannels(benchmark::State& state) {
  render_one_second_panned<start_melodic_notes, restrike_next_melodic_note>(state);
}
void BM_PannedPairRhythmModeAllDrums(benchmark::State& state) {
  render_one_second_panned<start_drums, restrike_drums>(state);
}

BENCHMARK(BM_NineMelodicChannels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RhythmModeAllDrums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PannedPairNineMelodicChannels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PannedPairRhythmModeAllDrums)->Unit(benchmark::kMillisecond);

}  // namespace
