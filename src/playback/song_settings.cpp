#include "playback/song_settings.h"

#include <algorithm>
#include <iterator>

#include "common/common.h"

SongSettings songSettings;
SongLengthKeysRead songLengthKeysRead;

namespace {

constexpr std::int32_t kDefaultFadeStartSeconds = 9999;
constexpr std::int32_t kDefaultFadeSeconds = 5;

constexpr std::string_view kLoopKey = "* Loop";
constexpr std::string_view kFadeStartKey = "* Fade out start time";
constexpr std::string_view kFadeKey = "* Fade out time";

struct SettingKey {
  std::string_view key;
  std::int32_t* destination;
  int count;
};

#if ZUWIN_STEREO
constexpr std::int32_t kDefaultPsgPan[2 * kPsgToneChannels] = {100, 33, 100, 100, 33, 100};
constexpr std::int32_t kDefaultFmPan[2 * kFmInstruments] = {
    0, 0, 3, 0, 3, 0, 0, 4, 0, 3, 0, 3, 0, 3, 0, 4,
    0, 4, 0, 4, 3, 0, 3, 0, 3, 0, 4, 0, 4, 0, 4, 0};
constexpr std::int32_t kDefaultFmDrumsPan[2 * kFmDrums] = {0, 3, 2, 0, 0, 2, 0, 0, 3, 0};

constexpr std::int32_t kPcmPanNear = 100;
constexpr std::int32_t kPcmPanFarthest = 30;

// Spreads the song's PCM voices from left to right: voice k of the first half gets
// (100, a), its mirror N-1-k gets (a, 100), with a climbing from 30 to 100 towards the
// middle. The mirror wins where both name the same pair. Pairs the song does not use are
// silent (0, 0), so that no song depends on the songs played before it.
void setPcmPanPair(int voice, std::int32_t left, std::int32_t right) {
  if (voice >= kPcmVoiceCount) return;  // the header's 4-bit count may name voices that do not exist
  songSettings.pcmPan[2 * voice] = left;
  songSettings.pcmPan[2 * voice + 1] = right;
}

void setDefaultPcmPan(int pcmVoiceCount) {
  std::fill(std::begin(songSettings.pcmPan), std::end(songSettings.pcmPan), 0);
  const int half = (pcmVoiceCount + 1) / 2;
  const int divisor = std::max(half - 1, 1);
  for (int k = 0; k < half; ++k) {
    const std::int32_t far = k * (kPcmPanNear - kPcmPanFarthest) / divisor + kPcmPanFarthest;
    setPcmPanPair(k, kPcmPanNear, far);
    setPcmPanPair(pcmVoiceCount - 1 - k, far, kPcmPanNear);
  }
}
#endif

std::int64_t fadeEndTick(std::int32_t fadeStartSeconds, std::int32_t fadeSeconds) noexcept {
  return (static_cast<std::int64_t>(fadeStartSeconds) + fadeSeconds) * kSettingTicksPerSecond;
}

std::int32_t endTickFor(std::int32_t fadeStartSeconds, std::int32_t fadeSeconds) noexcept {
  const std::int64_t endTick = fadeEndTick(fadeStartSeconds, fadeSeconds);
  return endTick >= kEndTickLimit ? kFallbackEndTick : static_cast<std::int32_t>(endTick);
}

bool keyIsPresent(const WholeFile& file, std::string_view key) {
  std::int32_t ignored = 0;
  return findSetting(file.bytes, file.length, key, &ignored, 0) != SettingSearch::absent;
}

std::string readSettingKeys(const WholeFile& file, const SettingKey* keys, std::size_t keyCount) {
  for (std::size_t index = 0; index < keyCount; ++index) {
    const SettingKey& key = keys[index];
    if (findSetting(file.bytes, file.length, key.key, key.destination, key.count) ==
        SettingSearch::incomplete) {
      return file.path + ": " + std::string(kNotEnoughSettingsMessage) + std::string(key.key);
    }
  }
  return {};
}

}  // namespace

std::string loadSongSettings(const std::string& baseName, int pcmVoiceCount,
                             int playerLoopCount) {
  songSettings.loopCount = playerLoopCount;
  songSettings.fadeStartSeconds = kDefaultFadeStartSeconds;
  songSettings.fadeSeconds = kDefaultFadeSeconds;
#if ZUWIN_STEREO
  std::copy(std::begin(kDefaultPsgPan), std::end(kDefaultPsgPan), songSettings.psgPan);
  std::copy(std::begin(kDefaultFmPan), std::end(kDefaultFmPan), songSettings.fmPan);
  std::copy(std::begin(kDefaultFmDrumsPan), std::end(kDefaultFmDrumsPan), songSettings.fmDrumsPan);
  setDefaultPcmPan(pcmVoiceCount);
  const SettingKey keys[] = {
      {"* PSG PAN", songSettings.psgPan, 2 * kPsgToneChannels},
      {"* FM PAN", songSettings.fmPan, 2 * kFmInstruments},
      {"* FM DRUMS PAN", songSettings.fmDrumsPan, 2 * kFmDrums},
      {"* PCM PAN", songSettings.pcmPan, 2 * kPcmVoiceCount},
#else
  (void)pcmVoiceCount;  // only the stereo build spreads the PCM voices
  const SettingKey keys[] = {
#endif
      {kLoopKey, &songSettings.loopCount, 1},
      {kFadeStartKey, &songSettings.fadeStartSeconds, 1},
      {kFadeKey, &songSettings.fadeSeconds, 1},
  };

  std::string error;
  songLengthKeysRead = {};
  const WholeFile file = readWholeFile(baseName + ".txt", kSettingsTextPadding);
  if (file.error.empty()) {
    error = readSettingKeys(file, keys, std::size(keys));
    songLengthKeysRead = {keyIsPresent(file, kLoopKey), keyIsPresent(file, kFadeStartKey), keyIsPresent(file, kFadeKey)};
  }
  songSettings.endTick = endTickFor(songSettings.fadeStartSeconds, songSettings.fadeSeconds);
  return error;
}

void applySongSettingOverrides(const SongSettingOverrides& overrides) noexcept {
  songSettings.loopCount = overrides.loopCount.value_or(songSettings.loopCount);
  songSettings.fadeStartSeconds = overrides.fadeStartSeconds.value_or(songSettings.fadeStartSeconds);
  songSettings.fadeSeconds = overrides.fadeSeconds.value_or(songSettings.fadeSeconds);
  songSettings.endTick = endTickFor(songSettings.fadeStartSeconds, songSettings.fadeSeconds);
}

bool endTickIsFallback(const SongSettings& settings) {
  return fadeEndTick(settings.fadeStartSeconds, settings.fadeSeconds) >= kEndTickLimit;
}

SongRenderValues songRenderValues(const PlaybackSettings& playback, const SongSettings& settings) noexcept {
  SongRenderValues values{};
  values.master_volume = playback.masterVolume;
  values.psg_volume = playback.psgVolume;
  values.fm_volume = playback.fmVolume;
  values.pcm_volume = playback.pcmVolume;
  values.loop_count = settings.loopCount;
  values.fade_start_seconds = settings.fadeStartSeconds;
  values.fade_seconds = settings.fadeSeconds;
  values.end_tick = settings.endTick;
  values.muted_channels = playback.mutedChannels;
#if ZUWIN_STEREO
  std::copy(std::begin(settings.psgPan), std::end(settings.psgPan), values.psg_pan);
  std::copy(std::begin(settings.fmPan), std::end(settings.fmPan), values.fm_pan);
  std::copy(std::begin(settings.fmDrumsPan), std::end(settings.fmDrumsPan), values.fm_drums_pan);
  std::copy(std::begin(settings.pcmPan), std::end(settings.pcmPan), values.pcm_pan);
#endif
  return values;
}
