#pragma once
// The per-song settings: loop count, fade-out and, in the stereo build, the panning of every
// sound source, read from the song's base name + ".txt".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/song_render_values.h"
#include "playback/playback_settings.h"
#include "playback/settings_text.h"

// Ticks in one "second" of the fade settings: they count 60 ticks, while ticks run at 59.94.
inline constexpr std::int32_t kSettingTicksPerSecond = 60;
// A song whose fade would end at kEndTickLimit or later is cut at this tick instead.
inline constexpr std::int32_t kFallbackEndTick = 24000;

struct SongSettings {
#if ZUWIN_STEREO
  // Pan pairs, stored as the settings file lists them: left at 2i, right at 2i + 1.
  // Percentages for the PSG and PCM voices, attenuation steps for FM.
  std::int32_t psgPan[2 * kPsgToneChannels];
  std::int32_t fmPan[2 * kFmInstruments];  // by FM instrument number
  std::int32_t fmDrumsPan[2 * kFmDrums];   // bass drum, high hat, snare drum, tom-tom, top cymbal
  std::int32_t pcmPan[2 * kPcmVoiceCount];
#endif
  std::int32_t loopCount;
  std::int32_t fadeStartSeconds;
  std::int32_t fadeSeconds;
  std::int32_t endTick;  // rendering stops once the tick index reaches it
};

// The settings of the song being played; re-initialised for every song.
extern SongSettings songSettings;

// Which of the keys that set a song's length its settings file held.
struct SongLengthKeysRead {
  bool loopCount;
  bool fadeStartSeconds;
  bool fadeSeconds;
};

// Of the song being played.
extern SongLengthKeysRead songLengthKeysRead;

// Fills songSettings for one song from baseName + ".txt" (a missing or unreadable file keeps
// every default) and returns an error text naming that file, empty on success. The file's
// image is a ScratchBlocks block.
std::string loadSongSettings(const std::string& baseName, int pcmVoiceCount, int playerLoopCount);

// Values given for one run (on the command line) that win over the song's settings file;
// each in the units of its key.
struct SongSettingOverrides {
  std::optional<std::int32_t> loopCount;
  std::optional<std::int32_t> fadeStartSeconds;
  std::optional<std::int32_t> fadeSeconds;
};

// Puts the overrides into songSettings and derives the end tick again, by the same rule as
// the settings file's values.
void applySongSettingOverrides(const SongSettingOverrides& overrides) noexcept;

// True when the song's fade-out would end so late (or never) that it is cut at the fallback
// end tick, without a fade.
bool endTickIsFallback(const SongSettings& settings);

// What the driver renders the loaded song with: the player's volumes and the song's settings.
SongRenderValues songRenderValues(const PlaybackSettings& playback, const SongSettings& settings) noexcept;
