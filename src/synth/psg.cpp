// The three PSG channels. Tone, noise and envelope are double-precision phase accumulators
// advanced once per 88200 Hz mix entry, rounded after every entry's addition (stretches of
// entries are advanced at once where that gives the same roundings); the noise and envelope
// waveforms are read from the precomputed tables. The order of every real operation is fixed
// so that the output is the same bit for bit on every build.

#include <cmath>
#include <cstdint>
#include <limits>

#include "processor_builds.h"
#include "psg_tables.h"
#include "repeated_addition.h"
#include "synth/sound_generation.h"

namespace {

// Register numbers. Tone period registers come in pairs: channel c uses 2c and 2c + 1.
constexpr int kToneFineRegister = 0;
constexpr int kToneCoarseRegister = 1;
constexpr int kNoisePeriodRegister = 6;
constexpr int kMixerRegister = 7;
constexpr int kEnvelopeFineRegister = 11;
constexpr int kEnvelopeCoarseRegister = 12;
constexpr int kEnvelopeShapeRegister = 13;

constexpr std::int32_t kToneCoarseMask = 15;
constexpr std::int32_t kNoisePeriodMask = 31;
constexpr std::int32_t kEnvelopeShapeMask = 15;
constexpr std::int32_t kHighByteFactor = 256;

// Mixer register bits of channel c, after shifting right by c: bit 0 turns its tone off,
// bit 3 its noise.
constexpr std::int32_t kChannelMixMask = 9;
constexpr std::int32_t kToneAndNoise = 0;
constexpr std::int32_t kNoiseOnly = 1;
constexpr std::int32_t kToneOnly = 8;
constexpr std::int32_t kNeither = 9;

constexpr int kEntriesPerFrame = 2;  // the mix runs at twice the output rate
// Shorter tone periods would sound above half the mix rate; they hold the tone still.
constexpr int kShortestTonePeriod = 3;
constexpr int kEnvelopeStepsPerCycle = 16;

// Each volume step is 3 dB: a factor of the square root of two.
constexpr double kLevelStepFactor = 1.41421356;

// At psgVolume 100 % a channel swings by its level x 57.
constexpr double kFullScaleFactor = 57.0;
constexpr double kPercent = 100.0;
// An envelope value 0..255 scales the amplitude by value / 256.
constexpr double kEnvelopeScale = 256.0;
// The tone is in its high half from half a cycle on.
constexpr double kHalfCycle = 0.5;

constexpr double kNoiseTableLength = static_cast<double>(kPsgNoiseTableSize);
constexpr int kNoiseIndexMask = static_cast<int>(kPsgNoiseTableSize) - 1;

static_assert(kPsgEnvelopeRepeatStart == kPsgEnvelopeRepeatLength,
              "the reset phase is the start of the repeating half");

// What every channel of a tick shares.
struct TickSettings {
  int entries;
  std::int32_t psg_volume;
  const std::int32_t* psg_pan;   // nullptr in the mono build
  const std::uint8_t* envelope;  // the current shape
  const std::uint16_t* envelope_run_lengths;  // how long the current shape's values hold
  double envelope_step;          // envelope-table entries per mix entry
  double noise_step;             // noise-table entries per mix entry
};

// Period 0 behaves as period 1.
int at_least_one(int period) { return period == 0 ? 1 : period; }

// Waveform cycles (or noise-table entries) per mix entry at a period.
constexpr double cycles_per_entry(int period) {
  return (kPsgToneClock / period) / kOutputRate / kEntriesPerFrame;
}

// A tone moves less than half a cycle per entry, so its low half never wraps: the wrap comes
// only after the high half.
static_assert(cycles_per_entry(kShortestTonePeriod) < kHalfCycle);

int tone_period(const PsgUnit& psg, int channel) {
  const std::int32_t coarse = psg.regs[2 * channel + kToneCoarseRegister] & kToneCoarseMask;
  return coarse * kHighByteFactor + psg.regs[2 * channel + kToneFineRegister];
}

double tone_step(int period) {
  return period < kShortestTonePeriod ? 0.0 : cycles_per_entry(period);
}

double noise_step(const PsgUnit& psg) {
  return cycles_per_entry(at_least_one(psg.regs[kNoisePeriodRegister] & kNoisePeriodMask));
}

// One envelope cycle (kPsgEnvelopeRampLength entries) lasts period x 16 / kPsgToneClock seconds.
double envelope_step(const PsgUnit& psg) {
  const int period = at_least_one(psg.regs[kEnvelopeCoarseRegister] * kHighByteFactor +
                                  psg.regs[kEnvelopeFineRegister]);
  return kPsgEnvelopeRampLength /
         (kEntriesPerFrame * (period * kEnvelopeStepsPerCycle / kPsgToneClock * kOutputRate));
}

// Beyond the end of a shape the phase wraps back into its repeating half.
int envelope_index(double envelope_phase) {
  const int index = static_cast<int>(envelope_phase);
  if (index < kPsgEnvelopeShapeLength) return index;
  return (index & (kPsgEnvelopeRepeatLength - 1)) + kPsgEnvelopeRepeatLength;
}

double folded_envelope_phase(double phase) {
  if (phase < kPsgEnvelopeRepeatStart) return phase;
  return kPsgEnvelopeRepeatStart +
         (phase - kPsgEnvelopeRepeatLength * std::trunc(phase / kPsgEnvelopeRepeatLength));
}

double reduced_noise_phase(double phase) {
  return phase - kNoiseTableLength * std::trunc(phase / kNoiseTableLength);
}

// phase - trunc(phase) for a phase of 0 or more. A tone phase stays below 2 (a step is less
// than half a cycle), where the subtraction of 1.0 is the same and much shorter on the loop's
// critical path than a conversion to an integer and back.
double fractional_part(double phase) {
  if (phase < 1.0) return phase;
  if (phase < 2.0) return phase - 1.0;
  return phase - std::trunc(phase);
}

// Whether the channel's output is in its high or low half. Tone only and neither (heard in
// envelope mode only) follow the tone; noise only follows the noise bit (0 is high).
bool channel_is_high(std::int32_t mix, double tone_fraction, std::uint8_t noise_bit) {
  const bool tone_high = tone_fraction >= kHalfCycle;
  const bool noise_high = noise_bit == 0;
  bool high = tone_high;
  if (mix == kNoiseOnly) high = noise_high;
  if (mix == kToneAndNoise) high = tone_high || noise_high;
  return high;
}

constexpr int kLowSign = -1;
constexpr int kHighSign = 1;

// The swing a channel of amplitude `amplitude` adds on output side `side`: its pan percent
// of the amplitude in the stereo build, the amplitude itself in the mono build.
double side_gain(double amplitude, const std::int32_t* psg_pan, int channel, int side) {
  if constexpr (ZUWIN_STEREO) {
    return psg_pan[kOutputSides * channel + side] * amplitude / kPercent;
  } else {
    return amplitude;
  }
}

// Where a channel stands in its tick: its phases and how it sounds.
struct ChannelRun {
  double tone_phase;
  double noise_phase;
  double envelope_phase;
  double tone_increment;
  double gain[kOutputSides];
};

constexpr double kNoLimit = std::numeric_limits<double>::infinity();
constexpr double kWholeCycle = 1.0;

// The first envelope position after the phase's at which the envelope has another value.
double next_envelope_change(const TickSettings& tick, double envelope_phase) {
  const std::uint16_t run = tick.envelope_run_lengths[envelope_index(envelope_phase)];
  if (run == kPsgEnvelopeHoldsForEver) return kNoLimit;
  return static_cast<int>(envelope_phase) + run;
}

// Moves the tone over `entries` entries: from each entry's fraction of a cycle on, up to the
// half or the end of the cycle, where the fraction is taken again.
double advance_tone(double tone_phase, double increment, int entries) {
  int entry = 0;
  while (entry < entries) {
    const double fraction = fractional_part(tone_phase);
    const RepeatedAddition half =
        add_repeatedly_below(fraction, increment, fraction < kHalfCycle ? kHalfCycle : kWholeCycle, entries - entry);
    tone_phase = half.value;
    entry += half.additions;
  }
  return tone_phase;
}

// The swing a sounding channel adds at one entry on each side: the envelope scales it in
// envelope mode; otherwise it is one of the two values of `swing`, looked up by the output's half.
template <bool kEnvelopeMode>
double entry_swing(bool high, int envelope, const double (&swing)[2][kOutputSides], const ChannelRun& run, int side) {
  const int sign = high ? kHighSign : kLowSign;
  return kEnvelopeMode ? sign * envelope * run.gain[side] / kEnvelopeScale : swing[high][side];
}

// A channel whose noise is heard: its output may change at any entry, so it runs entry by entry.
template <bool kEnvelopeMode, std::int32_t kChannelMix>
void run_channel_with_noise(ChannelRun& run, const TickSettings& tick, const double (&swing)[2][kOutputSides],
                            MixAccumulators& mix) {
  constexpr bool kToneAdvances = kChannelMix != kNoiseOnly;
  const std::uint8_t* noise_table = psg_noise_table();
  double tone_phase = run.tone_phase;
  double noise_phase = run.noise_phase;
  double envelope_phase = run.envelope_phase;
  for (int entry = 0; entry < tick.entries; ++entry) {
    const double tone_fraction = fractional_part(tone_phase);
    const int envelope = kEnvelopeMode ? tick.envelope[envelope_index(envelope_phase)] : 0;
    const std::uint8_t noise_bit = noise_table[static_cast<int>(noise_phase) & kNoiseIndexMask];
    const bool high = channel_is_high(kChannelMix, tone_fraction, noise_bit);
    for (int side = 0; side < kOutputSides; ++side) {
      mix.side[side][entry] += entry_swing<kEnvelopeMode>(high, envelope, swing, run, side);
    }
    if constexpr (kToneAdvances) tone_phase = tone_fraction + run.tone_increment;
    noise_phase += tick.noise_step;
    if constexpr (kEnvelopeMode) envelope_phase += tick.envelope_step;
  }
  run.tone_phase = tone_phase;
  run.noise_phase = noise_phase;
  run.envelope_phase = envelope_phase;
}

// Adds the same swing to `count` entries. Also built for AVX2 processors (picked when the
// program starts), whose vector lanes take twice as many entries at once.
[[ZUWIN_PER_PROCESSOR]] void add_to_entries(double* entries, int count, double swing) {
  for (int index = 0; index < count; ++index) entries[index] += swing;
}

// A channel that follows its tone (and in envelope mode the envelope): its output holds still
// between a flip of the tone's half and a change of the envelope value, so each such stretch
// is added in one go, the phases moved over it at once. The envelope moves over each run of
// one value once, the tone over its halves inside the run.
template <bool kEnvelopeMode>
void run_channel_in_stretches(ChannelRun& run, const TickSettings& tick, const double (&swing)[2][kOutputSides],
                              MixAccumulators& mix) {
  double tone_phase = run.tone_phase;
  double envelope_phase = run.envelope_phase;
  int entry = 0;
  while (entry < tick.entries) {
    const int envelope = kEnvelopeMode ? tick.envelope[envelope_index(envelope_phase)] : 0;
    int held_end = tick.entries;
    if constexpr (kEnvelopeMode) {
      const RepeatedAddition envelope_run =
          add_repeatedly_below(envelope_phase, tick.envelope_step, next_envelope_change(tick, envelope_phase), tick.entries - entry);
      held_end = entry + envelope_run.additions;
      envelope_phase = envelope_run.value;
    }
    while (entry < held_end) {
      const double tone_fraction = fractional_part(tone_phase);
      const bool high = tone_fraction >= kHalfCycle;
      const RepeatedAddition tone =
          add_repeatedly_below(tone_fraction, run.tone_increment, high ? kWholeCycle : kHalfCycle, held_end - entry);
      for (int side = 0; side < kOutputSides; ++side) {
        add_to_entries(mix.side[side] + entry, tone.additions, entry_swing<kEnvelopeMode>(high, envelope, swing, run, side));
      }
      tone_phase = tone.value;
      entry += tone.additions;
    }
  }
  run.tone_phase = tone_phase;
  run.envelope_phase = envelope_phase;
}

// Runs the channel's phases over the tick; a sounding channel adds its swing to the mix. Phases
// not heard move over the whole tick at once. The mode is fixed for the whole tick, so each
// combination gets a loop of its own.
template <bool kSounds, bool kEnvelopeMode, std::int32_t kChannelMix>
void run_channel(ChannelRun& run, const TickSettings& tick, MixAccumulators& mix) {
  constexpr bool kToneAdvances = kChannelMix != kNoiseOnly;
  constexpr bool kNoiseHeard = kSounds && (kChannelMix == kNoiseOnly || kChannelMix == kToneAndNoise);
  constexpr bool kEnvelopeHeard = kSounds && kEnvelopeMode;
  if constexpr (!kNoiseHeard) {
    run.noise_phase = add_repeatedly_below(run.noise_phase, tick.noise_step, kNoLimit, tick.entries).value;
  }
  if constexpr (!kEnvelopeHeard) {
    run.envelope_phase = add_repeatedly_below(run.envelope_phase, tick.envelope_step, kNoLimit, tick.entries).value;
  }
  if constexpr (!kSounds) {
    if constexpr (kToneAdvances) run.tone_phase = advance_tone(run.tone_phase, run.tone_increment, tick.entries);
    return;
  }
  double swing[2][kOutputSides];
  for (int side = 0; side < kOutputSides; ++side) {
    swing[0][side] = kLowSign * run.gain[side];
    swing[1][side] = kHighSign * run.gain[side];
  }
  if constexpr (kNoiseHeard) {
    run_channel_with_noise<kEnvelopeMode, kChannelMix>(run, tick, swing, mix);
  } else {
    run_channel_in_stretches<kEnvelopeMode>(run, tick, swing, mix);
  }
}

// A channel with neither tone nor noise on sounds only in envelope mode: outside it, such a
// channel is silent and runs as one, so that combination has no sounding loop.
template <bool kSounds, bool kEnvelopeMode>
void run_channel_with_mix(std::int32_t channel_mix, ChannelRun& run, const TickSettings& tick, MixAccumulators& mix) {
  constexpr bool kMaySoundNeither = !kSounds || kEnvelopeMode;
  switch (channel_mix) {
    case kToneAndNoise: run_channel<kSounds, kEnvelopeMode, kToneAndNoise>(run, tick, mix); break;
    case kNoiseOnly: run_channel<kSounds, kEnvelopeMode, kNoiseOnly>(run, tick, mix); break;
    case kToneOnly: run_channel<kSounds, kEnvelopeMode, kToneOnly>(run, tick, mix); break;
    default:
      if constexpr (kMaySoundNeither) run_channel<kSounds, kEnvelopeMode, kNeither>(run, tick, mix);
      break;
  }
}

void render_channel(PsgUnit& psg, int channel, const TickSettings& tick, bool heard, MixAccumulators& mix) {
  const std::int32_t channel_mix = (psg.regs[kMixerRegister] >> channel) & kChannelMixMask;
  std::int32_t volume = psg.regs[kPsgFirstVolumeRegister + channel];
  const bool envelope_mode = (volume & kPsgEnvelopeModeBit) != 0;
  if (envelope_mode) {
    if (psg.envelope_restart) psg.tone_phase[channel] = 0.0;
    volume = kPsgLoudestLevel;
  }
  const double amplitude =
      psg.level[volume & kPsgLevelMask] * kFullScaleFactor * tick.psg_volume / kPercent;
  ChannelRun run{psg.tone_phase[channel], psg.noise_phase[channel], psg.envelope_phase,
                 tone_step(tone_period(psg, channel)), {}};
  for (int side = 0; side < kOutputSides; ++side) {
    run.gain[side] = side_gain(amplitude, tick.psg_pan, channel, side);
  }
  const bool sounds = heard && (channel_mix != kNeither || envelope_mode);
  if (!sounds) {
    run_channel_with_mix<false, false>(channel_mix, run, tick, mix);
  } else if (envelope_mode) {
    run_channel_with_mix<true, true>(channel_mix, run, tick, mix);
  } else {
    run_channel_with_mix<true, false>(channel_mix, run, tick, mix);
  }
  if (channel_mix != kNoiseOnly) psg.tone_phase[channel] = fractional_part(run.tone_phase);
  psg.noise_phase[channel] = reduced_noise_phase(run.noise_phase);
  psg.envelope_phase = run.envelope_phase;
}

}  // namespace

void psg_reset(PsgUnit& psg) {
  psg = {};
  psg.regs[kMixerRegister] = kPsgMixerAfterReset;
  psg.envelope_phase = kPsgEnvelopeRepeatStart;
  for (int level = 1; level < kPsgLevels; ++level) psg.level[level] = std::pow(kLevelStepFactor, level);
}

// Every channel runs over the same stretch of the envelope, from the phase the tick starts
// with. A pending restart is cleared after channel A, so only channel A's tone phase restarts.
void psg_render(PsgUnit& psg, int frames, std::int32_t psg_volume, const std::int32_t* psg_pan,
                ChannelSet muted, MixAccumulators& mix) {
  const TickSettings tick = {
      kEntriesPerFrame * frames,
      psg_volume,
      psg_pan,
      psg_envelope_shape(psg.regs[kEnvelopeShapeRegister] & kEnvelopeShapeMask),
      psg_envelope_run_lengths(psg.regs[kEnvelopeShapeRegister] & kEnvelopeShapeMask),
      envelope_step(psg),
      noise_step(psg),
  };
  const double tick_envelope_phase = psg.envelope_phase;
  for (int channel = 0; channel < kPsgToneChannels; ++channel) {
    psg.envelope_phase = tick_envelope_phase;
    render_channel(psg, channel, tick, ((muted >> channel) & 1u) == 0, mix);
    psg.envelope_phase = folded_envelope_phase(psg.envelope_phase);
    psg.envelope_restart = 0;
  }
}
