// The least that the FM chip's channel work can cost per chip sample, measured apart from the
// chip: nine two-operator channels with feedback, each sample stepping two phases, reading
// each operator's output and adding the carriers' outputs. Nothing else a chip sample does is
// in it: no envelopes, LFOs, rhythm voices, noise, muting or request loop. The tables have the
// chip's sizes and random contents.
//
// It bounds what reorganising the chip's synthesis could gain. An operator's output is read as
// the chip reads it, from its wave's row at its attenuation (one lookup in 2 x 129 rows of
// 1024 entries), or, for comparison, as a wave entry plus the attenuation looked up in a
// 65536-entry level table (two lookups, one after the other). SampleMajor goes sample by
// sample, as the chip does; WithFollower adds a second carrier output per channel and a second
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
constexpr int kAttenuations = 129;
constexpr std::uint32_t kPhaseMask = 0x7FFFF;
constexpr int kPhaseIndexShift = 9;
constexpr int kSamples = 49716;  // one second of chip samples per iteration

struct Tables {
  std::array<std::array<std::uint16_t, kWaveLength>, 2> waves;
  std::array<std::int16_t, kLevelValues> levels;
  std::array<std::array<std::array<std::int16_t, kWaveLength>, kAttenuations>, 2> rows;  // [wave][attenuation]
};

struct Channel {
  std::uint32_t modulator_phase, carrier_phase;
  std::uint32_t modulator_step, carrier_step;
  std::uint32_t modulator_attenuation, carrier_attenuation, follower_attenuation;
  std::uint32_t feedback_shift;
  std::int32_t latest_output, previous_output;
  const std::uint16_t* modulator_wave;
  const std::uint16_t* carrier_wave;
  const std::int16_t* modulator_row;
  const std::int16_t* carrier_row;
  const std::int16_t* follower_row;
};

const Tables& random_tables() {
  static const Tables tables = [] {
    Tables made{};
    std::mt19937 random(1);
    for (auto& wave : made.waves) {
      for (std::uint16_t& entry : wave) entry = static_cast<std::uint16_t>(random() & 0x8FFF);
    }
    for (std::int16_t& level : made.levels) level = static_cast<std::int16_t>(static_cast<int>(random() & 0x1FFF) - 4096);
    for (int wave = 0; wave < 2; ++wave) {
      for (int attenuation = 0; attenuation < kAttenuations; ++attenuation) {
        for (int entry = 0; entry < kWaveLength; ++entry) {
          made.rows[wave][attenuation][entry] = made.levels[made.waves[wave][entry] + (attenuation << 4)];
        }
      }
    }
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
    const std::uint32_t modulator_level = random() & 63;
    const std::uint32_t carrier_level = random() & 63;
    const std::uint32_t follower_level = random() & 63;
    channel.modulator_attenuation = modulator_level << 4;
    channel.carrier_attenuation = carrier_level << 4;
    channel.follower_attenuation = follower_level << 4;
    channel.feedback_shift = 2 + random() % 7;
    const std::uint32_t modulator_wave = random() & 1;
    const std::uint32_t carrier_wave = random() & 1;
    channel.modulator_wave = tables.waves[modulator_wave].data();
    channel.carrier_wave = tables.waves[carrier_wave].data();
    channel.modulator_row = tables.rows[modulator_wave][modulator_level].data();
    channel.carrier_row = tables.rows[carrier_wave][carrier_level].data();
    channel.follower_row = tables.rows[carrier_wave][follower_level].data();
  }
  return channels;
}

// How an operator's output is read.
enum class Reading { kRows, kWaveAndLevel };

template <Reading kReading>
std::int32_t operator_output(const Tables& tables, const std::int16_t* row, const std::uint16_t* wave,
                             std::uint32_t attenuation, std::uint32_t index) {
  if constexpr (kReading == Reading::kRows) return row[index];
  return tables.levels[wave[index] + attenuation];
}

// One sample of one channel: adds its carrier's output (and the follower's) to the sums.
template <Reading kReading, bool kWithFollower>
[[gnu::always_inline]] inline void channel_sample(const Tables& tables, Channel& channel, std::uint32_t& sum,
                                                  std::uint32_t& follower_sum) {
  channel.modulator_phase = (channel.modulator_phase + channel.modulator_step) & kPhaseMask;
  channel.carrier_phase = (channel.carrier_phase + channel.carrier_step) & kPhaseMask;
  const std::int32_t feedback = (channel.latest_output + channel.previous_output) >> channel.feedback_shift;
  const std::uint32_t modulator_index =
      ((channel.modulator_phase >> kPhaseIndexShift) + static_cast<std::uint32_t>(feedback)) & (kWaveLength - 1);
  const std::int32_t modulation = operator_output<kReading>(tables, channel.modulator_row, channel.modulator_wave,
                                                            channel.modulator_attenuation, modulator_index);
  channel.previous_output = channel.latest_output;
  channel.latest_output = modulation;
  const std::uint32_t carrier_index =
      ((channel.carrier_phase >> kPhaseIndexShift) + static_cast<std::uint32_t>(modulation & ~1)) & (kWaveLength - 1);
  sum += static_cast<std::uint32_t>(-operator_output<kReading>(tables, channel.carrier_row, channel.carrier_wave,
                                                               channel.carrier_attenuation, carrier_index) >> 1);
  if constexpr (kWithFollower) {
    follower_sum += static_cast<std::uint32_t>(-operator_output<kReading>(tables, channel.follower_row,
                                                                          channel.carrier_wave,
                                                                          channel.follower_attenuation,
                                                                          carrier_index) >> 1);
  }
}

template <Reading kReading, bool kWithFollower>
void sample_major(const Tables& tables, std::array<Channel, kChannels>& channels, std::int16_t* samples,
                  std::int16_t* follower_samples) {
  for (int sample = 0; sample < kSamples; ++sample) {
    std::uint32_t sum = 0;
    std::uint32_t follower_sum = 0;
#pragma GCC unroll 9
    for (int channel = 0; channel < kChannels; ++channel) {
      channel_sample<kReading, kWithFollower>(tables, channels[channel], sum, follower_sum);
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
    for (int channel = 0; channel < kGroup; ++channel) {
      channel_sample<Reading::kRows, false>(tables, held[channel], sum, unused);
    }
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

template <Reading kReading, bool kWithFollower>
void BM_SampleMajor(benchmark::State& state) {
  const Tables& tables = random_tables();
  std::array<Channel, kChannels> channels = random_channels(tables);
  std::vector<std::int16_t> samples(kSamples);
  std::vector<std::int16_t> follower_samples(kSamples);
  for (auto _ : state) {
    sample_major<kReading, kWithFollower>(tables, channels, samples.data(), follower_samples.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::DoNotOptimize(follower_samples.data());
  }
  report(state);
}
BENCHMARK(BM_SampleMajor<Reading::kRows, false>)->Name("BM_SampleMajor");
BENCHMARK(BM_SampleMajor<Reading::kRows, true>)->Name("BM_SampleMajorWithFollower");
BENCHMARK(BM_SampleMajor<Reading::kWaveAndLevel, false>)->Name("BM_SampleMajorWaveAndLevel");
BENCHMARK(BM_SampleMajor<Reading::kWaveAndLevel, true>)->Name("BM_SampleMajorWaveAndLevelWithFollower");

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
