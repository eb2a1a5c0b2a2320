#pragma once
// The voices that the driver's commands steer and the mixer that renders each tick.

#include <cstddef>
#include <cstdint>

#include "synth/display_row.h"
#include "synth/output_format.h"
#include "synth/opll_chip.h"

// The clock every sound chip of the player derives from, in Hz.
inline constexpr double kMasterClock = opll::kPlayerClock;
// A PSG tone period P sounds at kPsgToneClock / P Hz.
inline constexpr double kPsgToneClock = kMasterClock / 32;

// Output sides: left and right in the stereo build, one in the mono build.
inline constexpr int kOutputSides = ZUWIN_STEREO ? 2 : 1;

inline constexpr int kPsgRegisters = 16;
inline constexpr int kPsgToneChannels = 3;
inline constexpr int kPsgLevels = 16;
// A channel's volume register: the level in bits 0-3; bit 4 makes the channel follow the
// envelope at the loudest level.
inline constexpr std::int32_t kPsgFirstVolumeRegister = 8;
inline constexpr std::int32_t kPsgLevelMask = 15;
inline constexpr std::int32_t kPsgEnvelopeModeBit = 0x10;
inline constexpr std::int32_t kPsgLoudestLevel = 15;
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
// Pitch in Hz of one unit of a voice's period word.
inline constexpr double kPcmHzPerPeriodUnit = 0.4791186148660225;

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

// ---- The song's sample data, as the PCM voices read it ----

inline constexpr int kSampleTableEntries = 256;
inline constexpr std::size_t kBlockChainBytes = 1u << 20;
inline constexpr int kSampleBlockBytes = 256;

// Block-chain entries other than block numbers.
inline constexpr std::uint16_t kChainEnd = 0xFFFF;
inline constexpr std::uint16_t kChainJump = 0xFEFF;  // the next entry holds the jump word

struct SampleEntry {
  std::uint16_t block_count;  // length in 256-byte blocks of the companion file
  std::uint8_t note_offset;   // added to a sample voice's note for the keyboard display
  std::uint8_t flags;         // ADPCM start: bit 7 picks the 2-bit decoder, bits 0-6 the state
  char name[4];               // shown in the voice's display row
  std::uint32_t first_entry;  // byte offset of the sample's first entry in the block chain
};

// What the PCM voices read of the loaded song. Reads stay inside sample_image (the companion
// file and its zero padding, or the PSG noise table when the song has no samples); bytes
// beyond it read as 0.
struct PcmSources {
  const std::uint8_t* sample_image;
  std::size_t sample_image_size;
  const SampleEntry* samples;       // kSampleTableEntries entries
  const std::uint8_t* block_chain;  // kBlockChainBytes bytes of 16-bit little-endian entries
  std::uint16_t pcm_level;          // PCM gain, 2048 = unity
};

// ---- The 88200 Hz mix of one tick ----

inline constexpr int kMixEntries = 1620;

// Entries 2i and 2i+1 of a side make output frame i of the tick.
struct MixAccumulators {
  double side[kOutputSides][kMixEntries];
};

// ---- PSG ----

inline constexpr std::size_t kPsgNoiseTableSize = 131072;

// Builds the noise table, the envelope ramp and the envelope table (before playback).
void psg_build_tables();
// The 131072 noise bits (0 or 1); also the sample data of a song without samples.
const std::uint8_t* psg_noise_table();

// Resets the PSG to its state after a song load.
void psg_reset(PsgUnit& psg);

// Adds the three channels of one tick, 2 x `frames` entries each, into the accumulators.
// `psg_pan` holds (left %, right %) for channels A, B, C; the mono build has no pan and
// passes nullptr.
// Channels whose bit is set in `muted` (bit 0 channel A) run on unheard.
void psg_render(PsgUnit& psg, int frames, std::int32_t psg_volume, const std::int32_t* psg_pan,
                ChannelSet muted, MixAccumulators& mix);

// ---- PCM voices ----

// The ADPCM streams run at 15700 Hz and are heard this many samples after they are decoded.
inline constexpr int kAdpcmPreRoll = 524;

struct PcmTickSpans {
  int direct_frames;          // frames of tick t + 2, rendered by waveform and sample voices
  std::int64_t adpcm_first;   // where tick t's 15700 Hz samples start in the stream buffers
  int adpcm_samples;          // 15700 Hz samples of tick t
};

struct PcmGains {
  std::int32_t pcm_volume;       // percent
  const std::int32_t* pcm_pan;   // (left %, right %) per voice; nullptr in the mono build
  ChannelSet muted_voices = 0;   // bit v: voice v runs on unheard
};

// Builds the 2-bit and 4-bit ADPCM decoder tables (before playback).
void adpcm_build_tables();

// Runs the eight PCM voices of one tick in order 0..7. Each first fills its display row
// (rows[voice]); waveform and sample voices then add 2 x direct_frames entries into `mix`,
// ADPCM voices add adpcm_samples samples into the stream buffers at adpcm_first onward.
// `adpcm_stream[side]` points at that side's buffer. Clears a voice's bit in restart_mask when the voice acts on it.
void pcm_render_voices(PcmVoice* voices, AdpcmVoice* adpcm_voices, std::uint8_t adpcm_mask,
                       std::uint8_t sample_mask, std::uint8_t& restart_mask,
                       const PcmSources& sources, const PcmGains& gains, const PcmTickSpans& spans,
                       MixAccumulators& mix, double* const* adpcm_stream, DisplayRow* rows);

// ---- Mixer and the whole-song output ----

inline constexpr int kOutputFrameBytes = 2 * kOutputSides;  // 16-bit samples
// The output image holds this much; songs end before 72000 ticks (about 1201 s).
inline constexpr int kCapacitySeconds = 1260;
inline constexpr std::size_t kOutputImageBytes =
    kWavHeaderBytes + std::size_t{kCapacitySeconds} * kOutputRate * kOutputFrameBytes;

// The whole-song image: a 44-byte WAV header, then 16-bit little-endian frames at 44100 Hz.
std::uint8_t* output_image();

// The first output frame of tick `tick`.
std::int64_t first_frame_of_tick(std::int64_t tick);

struct MixerVolumes {
  std::int32_t master_volume;  // percent
  std::int32_t psg_volume;
  std::int32_t fm_volume;
  std::int32_t pcm_volume;
  const std::int32_t* psg_pan;  // nullptr in the mono build
  const std::int32_t* pcm_pan;  // nullptr in the mono build
  std::int32_t fade_start_seconds;  // in 60-tick seconds
  std::int32_t fade_seconds;
  // Channels left out of the mix, by display row. They run on unheard, so that every other
  // channel and the display stay as they are.
  ChannelSet muted_channels;
  // The muted channels stay muted to the end of the render: what of them nobody can hear
  // again need not run on.
  bool mutes_hold;
};

// Everything one tick's mix reads and advances.
struct TickSources {
  OpllChip* const* chips;  // chips[0] left, chips[1] right (one chip in the mono build)
  PsgUnit* psg;
  PcmVoice* pcm_voices;
  AdpcmVoice* adpcm_voices;
  std::uint8_t adpcm_mask;
  std::uint8_t sample_mask;
  std::uint8_t* restart_mask;
  PcmSources samples;
  DisplayRow* pcm_rows;  // the tick's display rows of PCM voices 1..8
};

// Silences the mixer's delay ring and its stream rings, pre-roll included (song load). A
// render after it starts at tick 0.
void mixer_reset();

// Starts tick `tick`: clears the accumulators and the tick's ADPCM samples.
void mixer_begin_tick(int tick);

// Renders tick `tick` after the driver has interpreted it and writes its frames into the
// output image.
void mixer_render_tick(int tick, const TickSources& sources, const MixerVolumes& volumes);
