#pragma once
// The player's settings that every song renders with: the volumes and the loop count of a
// song whose settings file gives none. The player's configuration holds them; whoever plays
// or exports a song passes them in.

#include <cstdint>

struct PlaybackSettings {
  std::int32_t masterVolume = 80;  // percent, 0..500 accepted at Play
  std::int32_t loopCount = 2;      // 0..20 accepted at Play
  std::int32_t psgVolume = 100;    // percent, 0..500
  std::int32_t fmVolume = 100;     // percent, 0..500
  std::int32_t pcmVolume = 100;    // percent, 0..500
};
