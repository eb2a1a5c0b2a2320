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
// AcrossLanes goes sample by sample with eight channels side by side in the lanes of AVX2
// vectors (the ninth on its own): each sample steps the phases and works out the feedback for
// all eight at once, and reads their modulators' and their carriers' outputs with one gather
// each, from the rows as one table. It gives the same samples as SampleMajor, in about 30 %
// less time on an AMD Zen 4 processor. A first build of such lanes into the chip itself, with
// everything else a sample does around it, made the chip slower there (its share of a mono
// export's time rose from about 54 % to 59 %): each gather's latency lies on the feedback's
// chain from one sample to the next. The chip now takes its channels in lanes that hold their
// state from a run's first request to the block's last (opll_synthesis.cpp); on an Intel Xeon
// that took a quarter off a mono export's time, and more once the runs went on through the
// samples at which an envelope moves.
// "time_per_sample" (seconds) is per chip sample of all nine channels.

#include <benchmark/benchmark.h>
#include <immintrin.h>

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
  std::int16_t spare_entry;  // read, and left unused, by a gather of the last row's last entry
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

// ---- Eight channels across the lanes of a vector ----

constexpr int kLanes = 8;

// The eight channels' state, lane by lane; rows are told by their offset in the rows' table.
struct ChannelLanes {
  alignas(32) std::array<std::uint32_t, kLanes> modulator_phase, carrier_phase, modulator_step, carrier_step;
  alignas(32) std::array<std::uint32_t, kLanes> feedback_shift;
  alignas(32) std::array<std::int32_t, kLanes> latest_output, previous_output, modulator_row, carrier_row;
};

std::int32_t row_offset(const Tables& tables, const std::int16_t* row) {
  return static_cast<std::int32_t>(row - tables.rows[0][0].data());
}

ChannelLanes lanes_of(const Tables& tables, const std::array<Channel, kChannels>& channels) {
  ChannelLanes lanes{};
  for (int lane = 0; lane < kLanes; ++lane) {
    const Channel& channel = channels[lane];
    lanes.modulator_phase[lane] = channel.modulator_phase;
    lanes.carrier_phase[lane] = channel.carrier_phase;
    lanes.modulator_step[lane] = channel.modulator_step;
    lanes.carrier_step[lane] = channel.carrier_step;
    lanes.feedback_shift[lane] = channel.feedback_shift;
    lanes.latest_output[lane] = channel.latest_output;
    lanes.previous_output[lane] = channel.previous_output;
    lanes.modulator_row[lane] = row_offset(tables, channel.modulator_row);
    lanes.carrier_row[lane] = row_offset(tables, channel.carrier_row);
  }
  return lanes;
}

[[gnu::target("avx2")]] __m256i load_lanes(const void* lanes) {
  return _mm256_load_si256(static_cast<const __m256i*>(lanes));
}

// Each lane's 16-bit entry of the rows' table at its offset, sign-extended: the gather reads 32
// bits from each entry on, so the table must have an entry to spare after its last.
[[gnu::target("avx2")]] __m256i gather_entries(const Tables& tables, __m256i offsets) {
  const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tables.rows[0][0].data()), offsets, 2);
  return _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
}

// The sum of the eight lanes, wrapping.
[[gnu::target("avx2")]] std::uint32_t lane_sum(__m256i lanes) {
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half));
}

[[gnu::target("avx2")]] void across_lanes(const Tables& tables, std::array<Channel, kChannels>& channels,
                                          std::int16_t* samples) {
  ChannelLanes lanes = lanes_of(tables, channels);
  __m256i modulator_phase = load_lanes(lanes.modulator_phase.data());
  __m256i carrier_phase = load_lanes(lanes.carrier_phase.data());
  __m256i latest_output = load_lanes(lanes.latest_output.data());
  __m256i previous_output = load_lanes(lanes.previous_output.data());
  const __m256i modulator_step = load_lanes(lanes.modulator_step.data());
  const __m256i carrier_step = load_lanes(lanes.carrier_step.data());
  const __m256i feedback_shift = load_lanes(lanes.feedback_shift.data());
  const __m256i modulator_row = load_lanes(lanes.modulator_row.data());
  const __m256i carrier_row = load_lanes(lanes.carrier_row.data());
  const __m256i phase_mask = _mm256_set1_epi32(kPhaseMask);
  const __m256i index_mask = _mm256_set1_epi32(kWaveLength - 1);
  const __m256i even = _mm256_set1_epi32(~1);
  Channel ninth = channels[kLanes];  // held in registers for the run, as the lanes are
  for (int sample = 0; sample < kSamples; ++sample) {
    modulator_phase = _mm256_and_si256(_mm256_add_epi32(modulator_phase, modulator_step), phase_mask);
    carrier_phase = _mm256_and_si256(_mm256_add_epi32(carrier_phase, carrier_step), phase_mask);
    const __m256i feedback = _mm256_srav_epi32(_mm256_add_epi32(latest_output, previous_output), feedback_shift);
    const __m256i modulator_index =
        _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(modulator_phase, kPhaseIndexShift), feedback), index_mask);
    const __m256i modulation = gather_entries(tables, _mm256_add_epi32(modulator_row, modulator_index));
    previous_output = latest_output;
    latest_output = modulation;
    const __m256i carrier_index = _mm256_and_si256(
        _mm256_add_epi32(_mm256_srli_epi32(carrier_phase, kPhaseIndexShift), _mm256_and_si256(modulation, even)),
        index_mask);
    const __m256i carrier_output = gather_entries(tables, _mm256_add_epi32(carrier_row, carrier_index));
    std::uint32_t sum = lane_sum(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), carrier_output), 1));
    std::uint32_t unused = 0;
    channel_sample<Reading::kRows, false>(tables, ninth, sum, unused);
    samples[sample] = static_cast<std::int16_t>(sum);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.modulator_phase.data()), modulator_phase);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.carrier_phase.data()), carrier_phase);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.latest_output.data()), latest_output);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.previous_output.data()), previous_output);
  for (int lane = 0; lane < kLanes; ++lane) {
    channels[lane].modulator_phase = lanes.modulator_phase[lane];
    channels[lane].carrier_phase = lanes.carrier_phase[lane];
    channels[lane].latest_output = lanes.latest_output[lane];
    channels[lane].previous_output = lanes.previous_output[lane];
  }
  channels[kLanes] = ninth;
}

void BM_AcrossLanes(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  const Tables& tables = random_tables();
  std::array<Channel, kChannels> channels = random_channels(tables);
  std::array<Channel, kChannels> checked = channels;
  std::vector<std::int16_t> samples(kSamples);
  std::vector<std::int16_t> expected(kSamples);
  sample_major<Reading::kRows, false>(tables, checked, expected.data(), nullptr);
  across_lanes(tables, channels, samples.data());
  if (samples != expected) {
    state.SkipWithError("the lanes give other samples");
    return;
  }
  for (auto _ : state) {
    across_lanes(tables, channels, samples.data());
    benchmark::DoNotOptimize(samples.data());
  }
  report(state);
}
BENCHMARK(BM_AcrossLanes);

}  // namespace
