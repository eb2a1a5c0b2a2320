// The least that the FM chip's channel work can cost per chip sample, measured apart from the
// chip: nine two-operator channels with feedback, each sample stepping two phases and making
// the four table lookups a channel needs (modulator wave and level, carrier wave and level)
// and adding the carriers' outputs. Nothing else a chip sample does is in it: no envelopes,
// LFOs, rhythm voices, noise, muting or request loop. The tables have the chip's sizes (two
// 1024-entry waves, a 65536-entry level table) and random contents.
//
// It bounds what reorganising the chip's synthesis could gain. SampleMajor goes sample by
// sample, as the chip does; WithFollower adds a second carrier level per channel and a second
// sum, as a right chip following a left one does. ChannelGroups goes channel by channel, three
// channels side by side, over runs of a given length: a channel's state then stays in
// registers, but each run loads and stores it once, and runs are as long as the envelopes
// allow (in a dense song most samples lie in runs of 16 to 63 samples between envelope steps).
// "time_per_sample" (seconds) is per chip sample of all nine channels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kChannels = 9;
constexpr int kWaveLength = 1024;
constexpr int kLevelValues = 65536;
constexpr std::uint32_t kPhaseMask = 0x7FFFF;
constexpr int kPhaseIndexShift = 9;
constexpr int kSamples = 49716;  // one second of chip samples per iteration

struct Tables {
  std::array<std::array<std::uint16_t, kWaveLength>, 2> waves;
  std::array<std::int16_t, kLevelValues> levels;
};

struct Channel {
  std::uint32_t modulator_phase, carrier_phase;
  std::uint32_t modulator_step, carrier_step;
  std::uint32_t modulator_attenuation, carrier_attenuation, follower_attenuation;
  std::uint32_t feedback_shift;
  std::int32_t latest_output, previous_output;
  const std::uint16_t* modulator_wave;
  const std::uint16_t* carrier_wave;
};

const Tables& random_tables() {
  static const Tables tables = [] {
    Tables made{};
    std::mt19937 random(1);
    for (auto& wave : made.waves) {
      for (std::uint16_t& entry : wave) entry = static_cast<std::uint16_t>(random() & 0x8FFF);
    }
    for (std::int16_t& level : made.levels) level = static_cast<std::int16_t>(static_cast<int>(random() & 0x1FFF) - 4096);
    return made;
  }();
  return tables;
}

std::array<Channel, kChannels> random_channels(const Tables& tables) {
  std::mt19937 random(2);
  std::array<Channel, kChannels> channels{};
  for (Channel& channel : channels) {
    channel.modulator_phase = random() & kPhaseMask;
    channel.carrier_phase = random() & kPhaseMask;
    channel.modulator_step = 1000 + (random() & 4095);
    channel.carrier_step = 1000 + (random() & 4095);
    channel.modulator_attenuation = (random() & 63) << 4;
    channel.carrier_attenuation = (random() & 63) << 4;
    channel.follower_attenuation = (random() & 63) << 4;
    channel.feedback_shift = 2 + random() % 7;
    channel.modulator_wave = tables.waves[random() & 1].data();
    channel.carrier_wave = tables.waves[random() & 1].data();
  }
  return channels;
}

// One sample of one channel: adds its carrier's output (and the follower's) to the sums.
template <bool kWithFollower>
[[gnu::always_inline]] inline void channel_sample(const Tables& tables, Channel& channel, std::uint32_t& sum,
                                                  std::uint32_t& follower_sum) {
  channel.modulator_phase = (channel.modulator_phase + channel.modulator_step) & kPhaseMask;
  channel.carrier_phase = (channel.carrier_phase + channel.carrier_step) & kPhaseMask;
  const std::int32_t feedback = (channel.latest_output + channel.previous_output) >> channel.feedback_shift;
  const std::uint32_t modulator_index =
      ((channel.modulator_phase >> kPhaseIndexShift) + static_cast<std::uint32_t>(feedback)) & (kWaveLength - 1);
  const std::int32_t modulation = tables.levels[channel.modulator_wave[modulator_index] + channel.modulator_attenuation];
  channel.previous_output = channel.latest_output;
  channel.latest_output = modulation;
  const std::uint32_t carrier_index =
      ((channel.carrier_phase >> kPhaseIndexShift) + static_cast<std::uint32_t>(modulation & ~1)) & (kWaveLength - 1);
  const std::uint16_t entry = channel.carrier_wave[carrier_index];
  sum += static_cast<std::uint32_t>(-tables.levels[entry + channel.carrier_attenuation] >> 1);
  if constexpr (kWithFollower) {
    follower_sum += static_cast<std::uint32_t>(-tables.levels[entry + channel.follower_attenuation] >> 1);
  }
}

template <bool kWithFollower>
void sample_major(const Tables& tables, std::array<Channel, kChannels>& channels, std::int16_t* samples,
                  std::int16_t* follower_samples) {
  for (int sample = 0; sample < kSamples; ++sample) {
    std::uint32_t sum = 0;
    std::uint32_t follower_sum = 0;
#pragma GCC unroll 9
    for (int channel = 0; channel < kChannels; ++channel) {
      channel_sample<kWithFollower>(tables, channels[channel], sum, follower_sum);
    }
    samples[sample] = static_cast<std::int16_t>(sum);
    if constexpr (kWithFollower) follower_samples[sample] = static_cast<std::int16_t>(follower_sum);
  }
}

// Three channels over `count` samples, their state held in locals for the run.
void channel_group(const Tables& tables, Channel* group, std::uint32_t* sums, int count) {
  constexpr int kGroup = 3;
  std::array<Channel, kGroup> held{group[0], group[1], group[2]};
  std::uint32_t unused = 0;
  for (int sample = 0; sample < count; ++sample) {
    std::uint32_t sum = 0;
#pragma GCC unroll 3
    for (int channel = 0; channel < kGroup; ++channel) channel_sample<false>(tables, held[channel], sum, unused);
    sums[sample] += sum;
  }
  for (int channel = 0; channel < kGroup; ++channel) group[channel] = held[channel];
}

void channel_groups(const Tables& tables, std::array<Channel, kChannels>& channels, std::int16_t* samples,
                    int run_length) {
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(run_length));
  for (int first = 0; first < kSamples; first += run_length) {
    const int count = std::min(run_length, kSamples - first);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int group = 0; group < kChannels; group += 3) channel_group(tables, &channels[group], sums.data(), count);
    for (int sample = 0; sample < count; ++sample) samples[first + sample] = static_cast<std::int16_t>(sums[sample]);
  }
}

void report(benchmark::State& state) {
  state.counters["time_per_sample"] =
      benchmark::Counter(kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SampleMajor(benchmark::State& state) {
  const Tables& tables = random_tables();
  std::array<Channel, kChannels> channels = random_channels(tables);
  std::vector<std::int16_t> samples(kSamples);
  for (auto _ : state) {
    sample_major<false>(tables, channels, samples.data(), nullptr);
    benchmark::DoNotOptimize(samples.data());
  }
  report(state);
}
BENCHMARK(BM_SampleMajor);

void BM_SampleMajorWithFollower(benchmark::State& state) {
  const Tables& tables = random_tables();
  std::array<Channel, kChannels> channels = random_channels(tables);
  std::vector<std::int16_t> samples(kSamples);
  std::vector<std::int16_t> follower_samples(kSamples);
  for (auto _ : state) {
    sample_major<true>(tables, channels, samples.data(), follower_samples.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::DoNotOptimize(follower_samples.data());
  }
  report(state);
}
BENCHMARK(BM_SampleMajorWithFollower);

void BM_ChannelGroups(benchmark::State& state) {
  const Tables& tables = random_tables();
  std::array<Channel, kChannels> channels = random_channels(tables);
  std::vector<std::int16_t> samples(kSamples);
  for (auto _ : state) {
    channel_groups(tables, channels, samples.data(), static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(samples.data());
  }
  report(state);
}
BENCHMARK(BM_ChannelGroups)->Arg(16)->Arg(32)->Arg(64)->Arg(256);

}  // namespace
