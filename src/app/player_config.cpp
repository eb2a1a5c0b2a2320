/*
 * Reads the configuration file into the shared playerSettings by looking up each key in the table
 * and storing one integer into the PlayerSettings field paired with it. loadPlayerConfig first
 * notes whether the loop key appears at all, then reads every key, then clamps the display fix and
 * reduces the colour scheme. playerConfigHoldsLoopCount reports that note from the last load.
 */
#include "app/player_config.h"

#include "common/common.h"
#include "playback/settings_text.h"

PlayerSettings playerSettings;

namespace {

constexpr std::string_view kLoopKey = "* Loop";
bool configHoldsLoopCount = false;

constexpr std::int32_t kDefaultDisplayFix = 2;
constexpr std::int32_t kColourSchemes = 3;

struct ConfigKey {
  std::string_view key;
  std::int32_t PlayerSettings::*field;
};

constexpr ConfigKey kConfigKeys[] = {
    {"* BMP Export", &PlayerSettings::wavExportInitial},  // sets the WAV Export box
    {"* Display Fix", &PlayerSettings::displayFix},
    {"* Master Volume", &PlayerSettings::masterVolume},
    {kLoopKey, &PlayerSettings::loopCount},
    {"* PSG Volume", &PlayerSettings::psgVolume},
    {"* FM Volume", &PlayerSettings::fmVolume},
    {"* PCM Volume", &PlayerSettings::pcmVolume},
    {"* Display Color", &PlayerSettings::displayColor},
};

std::string readConfigKeys(const WholeFile& file) {
  for (const ConfigKey& key : kConfigKeys) {
    // Reading stops at the first key with too few values, so earlier keys keep what was read and
    // later ones keep their prior values.
    if (findSetting(file.bytes, file.length, key.key, &(playerSettings.*key.field), 1) ==
        SettingSearch::incomplete) {
      return std::string(kNotEnoughSettingsMessage) + std::string(key.key);
    }
  }
  return {};
}

}  // namespace

std::string loadPlayerConfig(const std::string& fileName) {
  std::string error;
  const WholeFile file = readWholeFile(fileName, kSettingsTextPadding);
  std::int32_t ignored = 0;
  // This search asks for no values and is compared only with absent, so it records whether the key
  // is present at all.
  configHoldsLoopCount = file.error.empty() && findSetting(file.bytes, file.length, kLoopKey, &ignored, 0) != SettingSearch::absent;
  if (file.error.empty()) error = readConfigKeys(file);
  if (playerSettings.displayFix < 0 || playerSettings.displayFix > kDisplayFixMax) {
    playerSettings.displayFix = kDefaultDisplayFix;
  }
  playerSettings.displayColor %= kColourSchemes;
  return error;
}

bool playerConfigHoldsLoopCount() { return configHoldsLoopCount; }
