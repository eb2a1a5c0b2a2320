#include "player_runs.h"

#include "app/player_config.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "playback/song_export.h"
#include "playback/song_settings.h"
#include "synth/sound_generation.h"
#include "work_directory.h"

namespace {

constexpr int kTicksPerRequest = 60;  // the size of Play's first render request

// The configuration as the player reads it; false when it stops the player.
bool readPlayerConfig() {
  playerSettings = PlayerSettings{};
  return loadPlayerConfig(configPath()).empty() && checkPlaybackSettings(playerSettings).empty();
}

}  // namespace

void prepareSynthesis() {
  psg_build_tables();
  adpcm_build_tables();
}

void playSongFiles(int ticks) {
  if (readPlayerConfig()) {
    int tick = 0;
    clearErrorText();
    loadAndShowSong(songPath(), playerSettings.masterVolume);
    if (errorTextIsEmpty() &&
        loadSongSettings(songBase(), sound_driver.song.pcm_voice_count, playerSettings.loopCount).empty()) {
      sound_driver.values = songRenderValues(playerSettings, songSettings);
      while (tick < ticks && request(kTicksPerRequest, tick, "") > 0) {
      }
    }
    request(kReleaseRequest, tick, "");
  }
  releaseScratchBlocks();
}

void exportSongFiles(int ticks) {
  if (readPlayerConfig()) {
    ExportOptions options;
    options.playbackSettings = playerSettings;
    options.tickLimit = ticks;
    exportSong(songPath(), wavPath(), options);
  }
  releaseScratchBlocks();
}
