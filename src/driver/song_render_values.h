#pragma once
// The values a song renders with that the song file itself does not hold: the volumes, how
// often it loops, its fade-out and end, and in the stereo build the panning of every sound
// source. The caller fills sound_driver.values once the song and its settings are loaded,
// before the song is interpreted or rendered; loading a song leaves them as they are.

#include <cstdint>

#include "synth/sound_generation.h"  // kPsgToneChannels, kPcmVoiceCount, ChannelSet

// The pan tables' sound sources beside the PSG channels and PCM voices.
inline constexpr int kFmInstruments = 16;
inline constexpr int kFmDrums = 5;

// No song renders this tick: the whole-song buffers hold every tick before it, and a song's
// end tick always lies below it.
inline constexpr std::int64_t kEndTickLimit = 72000;

struct SongRenderValues {
  std::int32_t master_volume;  // percent
  std::int32_t psg_volume;     // percent
  std::int32_t fm_volume;      // percent
  std::int32_t pcm_volume;     // percent
  std::int32_t loop_count;     // jumps taken before the next one ends the song
  std::int32_t fade_start_seconds;  // in 60-tick seconds
  std::int32_t fade_seconds;        // in 60-tick seconds
  std::int32_t end_tick;  // rendering stops once the tick index reaches it
  ChannelSet muted_channels;  // channels that run on unheard, by display row
  // The muted channels stay muted to the end of the render (a file's render, not the window's
  // playing): a chip whose channels are all muted then need not run at all.
  bool mutes_hold;
#if ZUWIN_STEREO
  // Pan pairs, left at 2i and right at 2i + 1: percentages for the PSG and PCM voices,
  // attenuation steps for FM.
  std::int32_t psg_pan[2 * kPsgToneChannels];
  std::int32_t fm_pan[2 * kFmInstruments];  // by FM instrument number
  std::int32_t fm_drums_pan[2 * kFmDrums];  // bass drum, high hat, snare drum, tom-tom, top cymbal
  std::int32_t pcm_pan[2 * kPcmVoiceCount];
#endif
};
