#pragma once
// The player's start values, read once from "Zu-Win_config.txt" in the current directory.
// The player never writes the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "playback/playback_settings.h"

inline constexpr std::string_view kPlayerConfigFileName = "Zu-Win_config.txt";

inline constexpr std::int32_t kDisplayFixMax = 6;  // the display fixes are 0..6

// The volumes and the default loop count of every song (the playback settings), and the
// window's own settings.
struct PlayerSettings : PlaybackSettings {
  std::int32_t wavExportInitial = 1;  // non-zero: "WAV Export" starts checked
  std::int32_t displayFix = 2;        // display timing correction, 0..6
  std::int32_t displayColor = 0;      // colour scheme, 0..2
};

extern PlayerSettings playerSettings;

// Reads the configuration file at `fileName` into playerSettings (a missing or unreadable file
// keeps every default), then puts a display fix outside 0..6 back to 2 and takes the colour
// scheme modulo 3. Returns the failure text of a key with too few values, else an empty text.
std::string loadPlayerConfig(const std::string& fileName = std::string(kPlayerConfigFileName));

// True when the configuration file read last held the key "* Loop".
bool playerConfigHoldsLoopCount();
