#include "app/player_config.h"

#include "common/common.h"
#include "playback/settings_text.h"

PlayerSettings playerSettings;

namespace {

constexpr std::string_view kLoopKey = "* Loop";
bool configHoldsLoopCount = false;

constexpr std::int32_t kDefaultDisplayFix = 2;
constexpr std::int32_t kColourSchemes = 3;
constexpr std::int32_t kVolumeMax = 500;
constexpr std::int32_t kLoopCountMax = 20;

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

struct RangeCheck {
  std::int32_t PlayerSettings::*field;
  std::int32_t max;
  std::string_view message;
};

constexpr RangeCheck kPlaybackChecks[] = {
    {&PlayerSettings::masterVolume, kVolumeMax, "マスターボリュームが範囲外です ( 0-500 ) : Master volume out of range"},
    {&PlayerSettings::loopCount, kLoopCountMax, "ループ回数が範囲外です ( 0-20 ) : Loop count out of range"},
    {&PlayerSettings::psgVolume, kVolumeMax, "PSG音量が範囲外です ( 0-500 ) : PSG volume out of range"},
    {&PlayerSettings::fmVolume, kVolumeMax, "FM音量が範囲外です ( 0-500 ) : FM volume out of range"},
    {&PlayerSettings::pcmVolume, kVolumeMax, "PCM音量が範囲外です ( 0-500 ) : PCM volume out of range"},
};

std::string readConfigKeys(const WholeFile& file) {
  for (const ConfigKey& key : kConfigKeys) {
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
  configHoldsLoopCount = file.error.empty() && findSetting(file.bytes, file.length, kLoopKey, &ignored, 0) != SettingSearch::absent;
  if (file.error.empty()) error = readConfigKeys(file);
  if (playerSettings.displayFix < 0 || playerSettings.displayFix > kDisplayFixMax) {
    playerSettings.displayFix = kDefaultDisplayFix;
  }
  playerSettings.displayColor %= kColourSchemes;
  return error;
}

bool playerConfigHoldsLoopCount() { return configHoldsLoopCount; }

std::string checkPlaybackSettings(const PlayerSettings& settings) {
  for (const RangeCheck& check : kPlaybackChecks) {
    const std::int32_t value = settings.*check.field;
    if (value < 0 || value > check.max) return std::string(check.message);
  }
  return {};
}
