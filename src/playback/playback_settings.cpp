/*
 * Describes each playback setting's range in one table, reaching its int32 field through a member
 * pointer. Play's box reading and checkPlaybackSettings walk the same table, and the first value
 * out of range decides the message.
 */
#include "playback/playback_settings.h"

namespace {

constexpr std::int32_t kVolumeMax = 500;
constexpr std::int32_t kLoopCountMax = 20;

// The order must match the edit boxes that readBoxes pairs with it by index.
constexpr PlaybackSettingRange kRanges[] = {
    {&PlaybackSettings::masterVolume, kVolumeMax, "マスターボリュームが範囲外です ( 0-500 ) : Master volume out of range"},
    {&PlaybackSettings::loopCount, kLoopCountMax, "ループ回数が範囲外です ( 0-20 ) : Loop count out of range"},
    {&PlaybackSettings::psgVolume, kVolumeMax, "PSG音量が範囲外です ( 0-500 ) : PSG volume out of range"},
    {&PlaybackSettings::fmVolume, kVolumeMax, "FM音量が範囲外です ( 0-500 ) : FM volume out of range"},
    {&PlaybackSettings::pcmVolume, kVolumeMax, "PCM音量が範囲外です ( 0-500 ) : PCM volume out of range"},
};

}  // namespace

std::span<const PlaybackSettingRange> playbackSettingRanges() { return kRanges; }

std::string checkPlaybackSettings(const PlaybackSettings& settings) {
  for (const PlaybackSettingRange& range : kRanges) {
    const std::int32_t value = settings.*range.field;
    if (value < 0 || value > range.max) return std::string(range.message);
  }
  return {};
}
