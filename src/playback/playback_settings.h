#pragma once
// The player's settings that every song renders with: the volumes and the loop count of a
// song whose settings file gives none. The player's configuration holds them; whoever plays
// or exports a song passes them in.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "synth/display_row.h"

struct PlaybackSettings {
  std::int32_t masterVolume = 80;  // percent, 0..500 accepted at Play
  std::int32_t loopCount = 2;      // 0..20 accepted at Play
  std::int32_t psgVolume = 100;    // percent, 0..500
  std::int32_t fmVolume = 100;     // percent, 0..500
  std::int32_t pcmVolume = 100;    // percent, 0..500
  ChannelSet mutedChannels = 0;    // channels not heard, by display row; they still run and show
};

// The range of one playback setting and the message when a value lies outside it.
struct PlaybackSettingRange {
  std::int32_t PlaybackSettings::*field;
  std::int32_t max;  // the smallest is 0
  std::string_view message;
};

// In the order Play reads the edit boxes: master volume, loop count, PSG, FM, PCM volume.
std::span<const PlaybackSettingRange> playbackSettingRanges();

// The first setting out of range, as its message; an empty text when all are in range.
std::string checkPlaybackSettings(const PlaybackSettings& settings);
