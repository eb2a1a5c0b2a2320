#pragma once
// The voices that the driver's commands steer and the mixer that renders each tick.

#include <cstdint>

struct OpllChip;

inline constexpr int kPsgRegisters = 16;
inline constexpr int kPsgToneChannels = 3;
inline constexpr int kPsgLevels = 16;
inline constexpr int kPcmVoiceCount = 8;
inline constexpr int kAdpcmHistory = 8;

// Register 7 after a reset: all tones on, all noises off.
inline constexpr std::int32_t kPsgMixerAfterReset = 0xB8;
// The envelope phase after a reset: past the one-shot part, in the repeating part.
inline constexpr double kPsgEnvelopeRepeatStart = 8192.0;

// The three-channel PSG: its register file (AY-3-8910 layout) and its generator state.
struct PsgUnit {
  std::int32_t regs[kPsgRegisters];
  double tone_phase[kPsgToneChannels];   // in tone cycles, kept as the fractional part
  double noise_phase[kPsgToneChannels];  // in noise-table entries
  double envelope_phase;                 // in envelope-table entries, shared by the channels
  std::int32_t envelope_restart;         // set when the envelope shape register is written
  double level[kPsgLevels];              // amplitude of each 4-bit volume
};

// A PCM voice. The driver's commands set level, volume, period, wave and the chain phase;
// the voice keeps what it is currently playing in the remaining fields.
struct PcmVoice {
  std::int32_t level;   // commanded volume, also the display level
  std::int32_t volume;  // volume the waveform and sample voices play at
  std::int32_t period;  // 16-bit pitch word; kNoPeriod means none
  std::int32_t wave;    // waveform number or sample number
  std::int64_t block_phase;  // sample voice: position in the sample's block chain; -1 stopped
  std::int32_t cur_wave;
  std::int32_t cur_period;
  std::int32_t cur_volume;
  std::int32_t phase;  // waveform voice: 8.8 fixed-point position in the 256-byte waveform
};

inline constexpr std::int32_t kNoPeriod = 0xFFFF;

// A compressed-sample (ADPCM) voice.
struct AdpcmVoice {
  std::int32_t volume;       // gain, 64 = unity
  std::int32_t sample;       // sample number
  std::int32_t data_offset;  // byte offset of the next data byte in the sample image
  std::int32_t block_step;   // position inside the current 256-byte block
  std::int32_t state;        // bits 0-7 decoder state; bit 8 selects the 2-bit decoder
  std::int32_t value;        // last decoded sample, 256 x v (0x8000 = centre)
  std::int32_t played;       // samples played so far; kAdpcmStopped or more means stopped
  std::int32_t history[kAdpcmHistory];  // the last scaled samples of the previous tick
};

inline constexpr std::int32_t kAdpcmCentre = 0x8000;
inline constexpr std::int32_t kAdpcmStopped = 0x40000000;

// Resets the PSG to its state after a song load.
void psg_reset(PsgUnit& psg);

// Clears the mixer's delay ring and the pre-roll of its stream buffers (song load).
void mixer_reset();

// Starts tick `tick`: its sample spans, cleared accumulators.
void mixer_begin_tick(int tick);

// Mixes tick `tick` after the driver has interpreted it: renders the chips' samples for the
// tick (chips[0] left, chips[1] right in the stereo build).
void mixer_render_tick(int tick, OpllChip* const* chips, int chip_count);
