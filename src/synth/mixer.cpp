#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "processor_builds.h"
#include "synth/sound_generation.h"

namespace {

constexpr int kAdpcmRate = 15700;
constexpr int kFmRate = opll::kPlayerRate;
constexpr int kDelayRingSlots = 4;
// Waveform and sample voices are rendered this many ticks ahead of the rest of the mix.
constexpr int kDirectVoiceLead = 2;
// Room for the ADPCM samples of one tick.
constexpr int kAdpcmTickCapacity = 400;
constexpr int kFmPreRoll = 2;
// The stream rings hold the latest samples of each stream: a tick reads back its pre-roll
// and its own span plus one sample, all of which fit.
constexpr int kStreamRingEntries = 2048;
constexpr std::int64_t kStreamRingMask = kStreamRingEntries - 1;
constexpr int kMostFmSamplesOfTick = static_cast<int>(kFmRate / kTicksPerSecond) + 1;
constexpr int kMostAdpcmSamplesOfTick = static_cast<int>(kAdpcmRate / kTicksPerSecond) + 1;
static_assert(kMostAdpcmSamplesOfTick <= kAdpcmTickCapacity);
static_assert(kAdpcmPreRoll + kMostAdpcmSamplesOfTick + 1 < kStreamRingEntries);
static_assert(kFmPreRoll + kMostFmSamplesOfTick + 1 < kStreamRingEntries);
// A tick reads each stream from the sample under its start on: up to its own span plus one
// sample, and a spare one should a position round up to the tick's end. The rings repeat
// this many entries from their start after their end, so that such a stretch lies in one piece.
constexpr int kStreamRingRepeatedEntries = std::max(kMostAdpcmSamplesOfTick, kMostFmSamplesOfTick) + 2;
static_assert(kStreamRingRepeatedEntries <= kStreamRingEntries);
constexpr double kFmGainScale = 4.0;
constexpr double kPcmUnityLevel = 2048.0;
constexpr double kOutputScale = 200.0;
constexpr std::int64_t kFadeTicksPerSecond = 60;

// Where one tick lies on each sample axis.
struct TickSpans {
  std::int64_t first_frame;  // S44
  int frames;                // N44
  int direct_frames;         // ND: frames of tick t + 2
  double adpcm_start;        // P15a
  double adpcm_end;          // P15b
  int adpcm_samples;         // N15
  double fm_start;           // P49a
  double fm_end;             // P49b
  int fm_samples;            // N49
};

// The start of tick `tick` on an axis of `rate` samples per second: the integer tick times
// the rate, then divided by the tick rate, in real arithmetic.
double tick_position(std::int64_t tick, double rate) {
  return static_cast<double>(tick) * rate / kTicksPerSecond;
}

std::int64_t whole(double position) { return static_cast<std::int64_t>(position); }

int samples_between(double start, double end) { return static_cast<int>(whole(end) - whole(start)); }

TickSpans spans_of_tick(std::int64_t tick) {
  TickSpans spans;
  spans.first_frame = whole(tick_position(tick, kOutputRate));
  spans.frames = samples_between(tick_position(tick, kOutputRate), tick_position(tick + 1, kOutputRate));
  spans.direct_frames = samples_between(tick_position(tick + kDirectVoiceLead, kOutputRate),
                                        tick_position(tick + kDirectVoiceLead + 1, kOutputRate));
  spans.adpcm_start = tick_position(tick, kAdpcmRate);
  spans.adpcm_end = tick_position(tick + 1, kAdpcmRate);
  spans.adpcm_samples = samples_between(spans.adpcm_start, spans.adpcm_end);
  spans.fm_start = tick_position(tick, kFmRate);
  spans.fm_end = tick_position(tick + 1, kFmRate);
  spans.fm_samples = samples_between(spans.fm_start, spans.fm_end);
  return spans;
}

// The samples of every output side at one point of a stream, worked on side by side in one
// go (element by element, as each side alone).
using SideSamples = double __attribute__((vector_size(kOutputSides * sizeof(double))));

// The latest kStreamRingEntries samples of a stream: sample p (negative in the pre-roll) lies
// at entry p modulo the ring's length, and the first kStreamRingRepeatedEntries entries again
// after the last.
struct StreamRing {
  SideSamples entries[kStreamRingEntries + kStreamRingRepeatedEntries];
  // Stores samples `position` to `position + count - 1`, given per side (sample i of side s
  // is per_side[s][i]): in one piece up to the ring's end, the rest from its start.
  template <typename Sample, std::size_t kLength>
  void store(std::int64_t position, int count, const Sample (&per_side)[kOutputSides][kLength]) {
    const std::int64_t start = position & kStreamRingMask;
    const int before_end = static_cast<int>(std::min<std::int64_t>(count, kStreamRingEntries - start));
    store_piece(start, 0, before_end, per_side);
    store_piece(0, before_end, count, per_side);
  }
  // Sample `position` and the kStreamRingRepeatedEntries - 1 after it, in one piece.
  const SideSamples* stretch_from(std::int64_t position) const { return &entries[position & kStreamRingMask]; }

 private:
  // Samples `first` to `end - 1` of a store, from entry `entry` on, and again after the ring's
  // end as far as they lie among its first entries. They are laid side by side as plain
  // doubles, which the compiler converts and stores in vector steps.
  template <typename Sample, std::size_t kLength>
  void store_piece(std::int64_t entry, int first, int end, const Sample (&per_side)[kOutputSides][kLength]) {
    double* stored = reinterpret_cast<double*>(&entries[entry]);
    for (int sample = first; sample < end; ++sample) {
      for (int side = 0; side < kOutputSides; ++side) stored[kOutputSides * (sample - first) + side] = per_side[side][sample];
    }
    const std::int64_t repeated_end = std::min<std::int64_t>(entry + (end - first), kStreamRingRepeatedEntries);
    for (std::int64_t repeated = entry; repeated < repeated_end; ++repeated) {
      entries[kStreamRingEntries + repeated] = entries[repeated];
    }
  }
};

// The offsets of a tick's mix entries from the tick's start on a stream's axis: entry j lies
// j x span / entries past the start.
struct EntryOffsets {
  double span;
  int entries;
  double offset[kMixEntries];
};

// A song's ticks span only a few distinct lengths on each axis, so each table of offsets is
// worked out once and kept; should all places be taken, a scratch table serves the tick.
constexpr int kKeptEntryOffsets = 64;

struct EntryOffsetTables {
  EntryOffsets kept[kKeptEntryOffsets];
  int kept_count;
  EntryOffsets scratch;
};

// The mixer's state. Static; only the output image grows with the song (pages that a song
// never reaches are never touched).
struct MixerState {
  // Slot t mod kDelayRingSlots takes the waveform and sample voices rendered at tick t,
  // which the rest of tick t + kDirectVoiceLead's mix joins there.
  MixAccumulators delay_ring[kDelayRingSlots];
  double adpcm_tick[kOutputSides][kAdpcmTickCapacity];  // this tick's ADPCM samples
  StreamRing adpcm_stream;
  StreamRing fm_stream;  // the chips' 16-bit samples, converted once as they are stored
  EntryOffsetTables adpcm_offsets;
  EntryOffsetTables fm_offsets;
  std::uint8_t output[kOutputImageBytes];
};

MixerState state;

void fill_offsets(EntryOffsets& table, double span, int entries) {
  table.span = span;
  table.entries = entries;
  for (int entry = 0; entry < entries; ++entry) table.offset[entry] = entry * span / entries;
}

const double* entry_offsets(EntryOffsetTables& tables, double span, int entries) {
  for (int index = 0; index < tables.kept_count; ++index) {
    const EntryOffsets& table = tables.kept[index];
    if (table.span == span && table.entries == entries) return table.offset;
  }
  EntryOffsets& table = tables.kept_count < kKeptEntryOffsets ? tables.kept[tables.kept_count++] : tables.scratch;
  fill_offsets(table, span, entries);
  return table.offset;
}

// Mix entries worked on side by side, each lane as on its own. The helpers of the loops over
// lanes are always inlined, so that each processor's build of a loop has them in its own
// instructions.
constexpr int kEntryLanes = 4;
using LaneValues = double __attribute__((vector_size(kEntryLanes * sizeof(double))));
using LaneIndexes = std::int32_t __attribute__((vector_size(kEntryLanes * sizeof(std::int32_t))));
// The positions of the ticks the output image holds stay below 2^31.
static_assert(static_cast<std::int64_t>(std::max(kAdpcmRate, kFmRate)) * (kCapacitySeconds + 1) < INT32_MAX);

// How a stream is read over a tick: from the sample under the tick's start on, with each
// entry's offset from the start in `offsets`.
struct StreamReading {
  const SideSamples* stretch;
  double start;
  const double* offsets;
  double gain;
};

// A stream's two samples around each of kEntryLanes entries' positions, on every side, one
// lane per entry, and the weights of their interpolation.
struct LaneNeighbours {
  LaneValues under[kOutputSides];
  LaneValues after[kOutputSides];
  LaneValues complements;
  LaneValues fractions;
};

// The neighbours of the lanes whose samples under their positions lie at `indexes`. Each lane
// reads the two samples as one piece; the pieces are then regrouped by side and neighbour.
[[gnu::always_inline]] inline void read_neighbours(const SideSamples* stretch, const LaneIndexes& indexes, LaneNeighbours& neighbours) {
  if constexpr (kOutputSides == 2) {
    // Lane k's piece: (left, right) under, then (left, right) after.
    LaneValues pieces[kEntryLanes];
#pragma GCC unroll 4
    for (int lane = 0; lane < kEntryLanes; ++lane) std::memcpy(&pieces[lane], &stretch[indexes[lane]], sizeof pieces[lane]);
    const LaneValues lefts01 = __builtin_shufflevector(pieces[0], pieces[1], 0, 4, 2, 6);
    const LaneValues rights01 = __builtin_shufflevector(pieces[0], pieces[1], 1, 5, 3, 7);
    const LaneValues lefts23 = __builtin_shufflevector(pieces[2], pieces[3], 0, 4, 2, 6);
    const LaneValues rights23 = __builtin_shufflevector(pieces[2], pieces[3], 1, 5, 3, 7);
    neighbours.under[0] = __builtin_shufflevector(lefts01, lefts23, 0, 1, 4, 5);
    neighbours.after[0] = __builtin_shufflevector(lefts01, lefts23, 2, 3, 6, 7);
    neighbours.under[1] = __builtin_shufflevector(rights01, rights23, 0, 1, 4, 5);
    neighbours.after[1] = __builtin_shufflevector(rights01, rights23, 2, 3, 6, 7);
  } else {
    // Lane k's piece: under, then after.
    using Piece = double __attribute__((vector_size(2 * sizeof(double))));
    Piece pieces[kEntryLanes];
#pragma GCC unroll 4
    for (int lane = 0; lane < kEntryLanes; ++lane) std::memcpy(&pieces[lane], &stretch[indexes[lane]], sizeof pieces[lane]);
    // Lanes 0 and 2, and lanes 1 and 3, put together, then regrouped.
    const LaneValues pieces02 = __builtin_shufflevector(pieces[0], pieces[2], 0, 1, 2, 3);
    const LaneValues pieces13 = __builtin_shufflevector(pieces[1], pieces[3], 0, 1, 2, 3);
    neighbours.under[0] = __builtin_shufflevector(pieces02, pieces13, 0, 4, 2, 6);
    neighbours.after[0] = __builtin_shufflevector(pieces02, pieces13, 1, 5, 3, 7);
  }
}

// Where kEntryLanes consecutive entries from `first_entry` read a stream, and what they read there.
[[gnu::always_inline]] inline void lane_neighbours(const StreamReading& reading, int first_entry, LaneNeighbours& neighbours) {
  LaneValues offsets;
  std::memcpy(&offsets, reading.offsets + first_entry, sizeof offsets);
  const LaneValues positions = reading.start + offsets;
  const LaneIndexes samples_under = __builtin_convertvector(positions, LaneIndexes);
  neighbours.fractions = positions - __builtin_convertvector(samples_under, LaneValues);
  neighbours.complements = 1 - neighbours.fractions;
  read_neighbours(reading.stretch, samples_under - static_cast<std::int32_t>(reading.start), neighbours);
}

// Adds the lanes' interpolated samples of a stream, weighed by its gain, to each side's accumulators.
[[gnu::always_inline]] inline void add_lane_samples(const StreamReading& reading, const LaneNeighbours& neighbours, LaneValues (&accumulators)[kOutputSides]) {
  for (int side = 0; side < kOutputSides; ++side) {
    accumulators[side] +=
        (neighbours.complements * neighbours.under[side] + neighbours.fractions * neighbours.after[side]) * reading.gain;
  }
}

// A stream's interpolated sample on one side for one entry, weighed by the gain: what a lane
// of add_lane_samples() adds, for the entries after the last whole group of lanes.
[[gnu::always_inline]] inline double entry_sample(const StreamReading& reading, int entry, int side) {
  const double position = reading.start + reading.offsets[entry];
  const auto sample_under = static_cast<std::int32_t>(position);
  const double fraction = position - sample_under;
  const std::int32_t index = sample_under - static_cast<std::int32_t>(reading.start);
  return ((1 - fraction) * reading.stretch[index][side] + fraction * reading.stretch[index + 1][side]) * reading.gain;
}

// Whether a stream's stretch holds only silence over the samples a tick reads of it: those
// from the sample under its start up to its own span and one more, and a spare one should a
// position round up to its end. Adding such a stretch changes no accumulator (x + 0 is x, and
// the sign of a zero never reaches an output sample), so it is left out.
bool stretch_is_silent(const StreamReading& reading, int samples) {
  const SideSamples* end = reading.stretch + samples + 2;
  return std::all_of(reading.stretch, end, [](const SideSamples& sample) {
    for (int side = 0; side < kOutputSides; ++side) {
      if (sample[side] != 0.0) return false;
    }
    return true;
  });
}

// Adds the streams that are heard, in their order, to the entries: kEntryLanes at a time, the
// last few one by one.
template <std::size_t kStreams>
[[gnu::always_inline]] inline void add_streams(const std::array<const StreamReading*, kStreams>& streams, int entries,
                                               MixAccumulators& mix) {
  const int grouped_entries = entries - entries % kEntryLanes;
  for (int entry = 0; entry < grouped_entries; entry += kEntryLanes) {
    LaneNeighbours neighbours[kStreams];
    for (std::size_t stream = 0; stream < kStreams; ++stream) lane_neighbours(*streams[stream], entry, neighbours[stream]);
    LaneValues accumulators[kOutputSides];
    for (int side = 0; side < kOutputSides; ++side) std::memcpy(&accumulators[side], mix.side[side] + entry, sizeof accumulators[side]);
    for (std::size_t stream = 0; stream < kStreams; ++stream) add_lane_samples(*streams[stream], neighbours[stream], accumulators);
    for (int side = 0; side < kOutputSides; ++side) std::memcpy(mix.side[side] + entry, &accumulators[side], sizeof accumulators[side]);
  }
  for (int entry = grouped_entries; entry < entries; ++entry) {
    for (int side = 0; side < kOutputSides; ++side) {
      for (const StreamReading* stream : streams) mix.side[side][entry] += entry_sample(*stream, entry, side);
    }
  }
}

// Adds the ADPCM streams (kAdpcmPreRoll samples behind) and then the FM streams (kFmPreRoll
// behind), each read with linear interpolation over the tick's span of it, into each side's
// accumulator: entry j reads at start + j x (end - start) / entries, counted in each stream's
// stretch from the sample under the start. A stream silent over its stretch is left out. The
// entries are worked on kEntryLanes at a time; where the processor has AVX2, in one vector
// each. The arithmetic of each entry is the same, operation for operation.
[[ZUWIN_PER_PROCESSOR]] void add_adpcm_and_fm(const TickSpans& spans, double adpcm_gain, double fm_gain, int entries, MixAccumulators& mix) {
  const StreamReading adpcm{state.adpcm_stream.stretch_from(whole(spans.adpcm_start) - kAdpcmPreRoll),
                            spans.adpcm_start,
                            entry_offsets(state.adpcm_offsets, spans.adpcm_end - spans.adpcm_start, entries), adpcm_gain};
  const StreamReading fm{state.fm_stream.stretch_from(whole(spans.fm_start) - kFmPreRoll), spans.fm_start,
                         entry_offsets(state.fm_offsets, spans.fm_end - spans.fm_start, entries), fm_gain};
  const bool adpcm_heard = !stretch_is_silent(adpcm, spans.adpcm_samples);
  const bool fm_heard = !stretch_is_silent(fm, spans.fm_samples);
  if (adpcm_heard && fm_heard) {
    add_streams<2>({&adpcm, &fm}, entries, mix);
  } else if (adpcm_heard || fm_heard) {
    add_streams<1>({adpcm_heard ? &adpcm : &fm}, entries, mix);
  }
}

// The chip outputs of each FM row: its channel, and the drums that the channel plays in
// rhythm mode (each output holds its last value while the other mode is in force).
constexpr std::uint16_t output_bit(int output) { return static_cast<std::uint16_t>(1u << output); }
constexpr std::uint16_t kFmRowOutputs[opll::kChannelCount] = {
    output_bit(0), output_bit(1), output_bit(2), output_bit(3), output_bit(4), output_bit(5),
    static_cast<std::uint16_t>(output_bit(6) | output_bit(opll::kBassDrumOutput)),
    static_cast<std::uint16_t>(output_bit(7) | output_bit(opll::kHighHatOutput) | output_bit(opll::kSnareDrumOutput)),
    static_cast<std::uint16_t>(output_bit(8) | output_bit(opll::kTomTomOutput) | output_bit(opll::kTopCymbalOutput)),
};

std::uint16_t muted_fm_outputs(ChannelSet muted_channels) {
  std::uint16_t outputs = 0;
  for (int channel = 0; channel < opll::kChannelCount; ++channel) {
    if ((muted_channels >> (kFirstFmDisplayRow + channel)) & 1u) outputs |= kFmRowOutputs[channel];
  }
  return outputs;
}

constexpr std::uint16_t kEveryFmOutput = (1u << opll::kOutputCount) - 1;

// The chips render the tick's samples in one go; they take their places in the ring after.
// With every FM output muted each sample is 0, whatever the chips' state; while the mutes hold
// to the end of the render, nobody hears the chips again, and they stand still.
void render_fm_samples(const TickSpans& spans, OpllChip* const* chips, std::uint16_t muted_outputs, bool mutes_hold) {
  std::int16_t samples[kOutputSides][kMostFmSamplesOfTick];
  if (mutes_hold && muted_outputs == kEveryFmOutput) {
    std::memset(samples, 0, sizeof samples);
  } else if constexpr (kOutputSides == 2) {
    opll::calc_pair_block(chips[0], chips[kOutputSides - 1], samples[0], samples[kOutputSides - 1], spans.fm_samples);
  } else {
    opll::calc_block(chips[0], samples[0], spans.fm_samples);
  }
  state.fm_stream.store(whole(spans.fm_start), spans.fm_samples, samples);
}

// The tick's ADPCM samples take their place in the stream rings.
void store_adpcm_tick(const TickSpans& spans) {
  state.adpcm_stream.store(whole(spans.adpcm_start), spans.adpcm_samples, state.adpcm_tick);
}

// The master volume of tick `tick`, lowered linearly from the fade's start to 0 at its last
// tick. A fade of no length is silent.
double master_volume_of_tick(std::int64_t tick, const MixerVolumes& volumes) {
  const std::int64_t fade_start = volumes.fade_start_seconds * kFadeTicksPerSecond;
  const std::int64_t fade_length = volumes.fade_seconds * kFadeTicksPerSecond;
  if (tick < fade_start) return volumes.master_volume;
  if (fade_length == 0) return 0.0;
  return static_cast<double>(volumes.master_volume * ((fade_length - 1) - (tick - fade_start))) /
         static_cast<double>(fade_length);
}

// Truncated toward zero and clamped to 16 bits (clamping first keeps the conversion defined).
std::int16_t clamped_sample(double value) {
  return static_cast<std::int16_t>(std::clamp(value, double{INT16_MIN}, double{INT16_MAX}));
}

// The image's samples are little-endian, as the host's own are.
static_assert(std::endian::native == std::endian::little);

// The output sample of one side's frame from its two accumulator entries.
[[gnu::always_inline]] inline std::int16_t frame_sample(const double* accumulator, int frame, double master_volume) {
  return clamped_sample((accumulator[2 * frame] + accumulator[2 * frame + 1]) * master_volume / kOutputScale);
}

// frame_sample() for kEntryLanes frames from `first_frame` on, one lane each, before the
// conversion to 16 bits: the values, clamped.
[[gnu::always_inline]] inline void lane_frame_values(const double* accumulator, int first_frame, double master_volume, LaneValues& clamped) {
  LaneValues earlier;  // the entries of the first kEntryLanes / 2 frames
  LaneValues later;
  std::memcpy(&earlier, accumulator + 2 * first_frame, sizeof earlier);
  std::memcpy(&later, accumulator + 2 * first_frame + kEntryLanes, sizeof later);
  const LaneValues firsts = __builtin_shufflevector(earlier, later, 0, 2, 4, 6);
  const LaneValues seconds = __builtin_shufflevector(earlier, later, 1, 3, 5, 7);
  const LaneValues values = (firsts + seconds) * master_volume / kOutputScale;
  const LaneValues lowest = LaneValues{} + INT16_MIN;
  const LaneValues highest = LaneValues{} + INT16_MAX;
  const LaneValues raised = values < lowest ? lowest : values;
  clamped = highest < raised ? highest : raised;
}

// Output samples of kEntryLanes lanes.
using LaneSamples = std::int16_t __attribute__((vector_size(kEntryLanes * sizeof(std::int16_t))));

// Clamped values converted to 16 bits (truncated toward zero) and stored one after another.
[[gnu::always_inline]] inline void store_lane_samples(std::uint8_t* destination, const LaneValues& clamped) {
  const LaneSamples samples = __builtin_convertvector(__builtin_convertvector(clamped, LaneIndexes), LaneSamples);
  std::memcpy(destination, &samples, sizeof samples);
}

// The frames are worked out kEntryLanes at a time (where the processor has AVX2, each side's
// in one vector), the last few one by one; the arithmetic of each sample is the same.
[[ZUWIN_PER_PROCESSOR]] void write_frames(const TickSpans& spans, double master_volume, const MixAccumulators& mix) {
  std::uint8_t* frames = state.output + kWavHeaderBytes + spans.first_frame * kOutputFrameBytes;
  const int grouped_frames = spans.frames - spans.frames % kEntryLanes;
  for (int frame = 0; frame < grouped_frames; frame += kEntryLanes) {
    LaneValues values[kOutputSides];
    for (int side = 0; side < kOutputSides; ++side) lane_frame_values(mix.side[side], frame, master_volume, values[side]);
    std::uint8_t* destination = frames + frame * kOutputFrameBytes;
    if constexpr (kOutputSides == 2) {
      // The image's order: both sides of the first two frames, then of the other two.
      store_lane_samples(destination, __builtin_shufflevector(values[0], values[1], 0, 4, 1, 5));
      store_lane_samples(destination + sizeof(LaneSamples), __builtin_shufflevector(values[0], values[1], 2, 6, 3, 7));
    } else {
      store_lane_samples(destination, values[0]);
    }
  }
  for (int frame = grouped_frames; frame < spans.frames; ++frame) {
    for (int side = 0; side < kOutputSides; ++side) {
      const std::int16_t sample = frame_sample(mix.side[side], frame, master_volume);
      std::memcpy(frames + (kOutputSides * frame + side) * sizeof sample, &sample, sizeof sample);
    }
  }
}

}  // namespace

std::uint8_t* output_image() { return state.output; }

std::int64_t first_frame_of_tick(std::int64_t tick) { return whole(tick_position(tick, kOutputRate)); }

// The rings start silent, pre-roll included.
void mixer_reset() {
  std::memset(state.delay_ring, 0, sizeof state.delay_ring);
  std::memset(&state.adpcm_stream, 0, sizeof state.adpcm_stream);
  std::memset(&state.fm_stream, 0, sizeof state.fm_stream);
}

void mixer_begin_tick(int tick) {
  std::memset(&state.delay_ring[tick % kDelayRingSlots], 0, sizeof(MixAccumulators));
  std::memset(state.adpcm_tick, 0, sizeof state.adpcm_tick);
}

void mixer_render_tick(int tick, const TickSources& sources, const MixerVolumes& volumes) {
  const TickSpans spans = spans_of_tick(tick);
  const int entries = 2 * spans.frames;

  // PCM voices; the waveform and sample voices are rendered two ticks ahead.
  double* adpcm_tick[kOutputSides];
  for (int side = 0; side < kOutputSides; ++side) adpcm_tick[side] = state.adpcm_tick[side];
  pcm_render_voices(sources.pcm_voices, sources.adpcm_voices, sources.adpcm_mask, sources.sample_mask,
                    *sources.restart_mask, sources.samples,
                    {volumes.pcm_volume, volumes.pcm_pan, volumes.muted_channels >> kFirstPcmDisplayRow},
                    {spans.direct_frames, 0, spans.adpcm_samples}, state.delay_ring[tick % kDelayRingSlots],
                    adpcm_tick, sources.pcm_rows);
  MixAccumulators& mix = state.delay_ring[(tick + kDirectVoiceLead) % kDelayRingSlots];
  store_adpcm_tick(spans);

  // FM: each chip's samples of the tick.
  const std::uint16_t muted_outputs = muted_fm_outputs(volumes.muted_channels);
  for (int side = 0; side < kOutputSides; ++side) opll::set_muted_outputs(sources.chips[side], muted_outputs);
  render_fm_samples(spans, sources.chips, muted_outputs, volumes.mutes_hold);

  // The ADPCM voices, heard kAdpcmPreRoll samples after they were decoded, and the FM chips,
  // resampled to the mix rate.
  const double adpcm_gain = sources.samples.pcm_level / kPcmUnityLevel * volumes.pcm_volume / 100;
  const double fm_gain = volumes.fm_volume * kFmGainScale / 100;
  add_adpcm_and_fm(spans, adpcm_gain, fm_gain, entries, mix);

  psg_render(*sources.psg, spans.frames, volumes.psg_volume, volumes.psg_pan, volumes.muted_channels, mix);
  write_frames(spans, master_volume_of_tick(tick, volumes), mix);
}
