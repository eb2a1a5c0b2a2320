#include "player_runs.h"

#include <cctype>
#include <filesystem>

#include "app/player_config.h"
#include "common/common.h"
#include "display/presentation.h"
#include "driver/sound_driver.h"
#include "playback/song_export.h"
#include "playback/song_settings.h"
#include "synth/sound_generation.h"
#include "work_directory.h"

namespace {

constexpr int kTicksPerRequest = 60;  // the size of Play's first render request
// Every this many rendered ticks one is shown: the screen shows every tick's frame while the
// song is heard, but neighbouring frames of a song differ little.
constexpr int kShownTickStride = 4;

// The tables the synthesis needs, built in the first run rather than before it, so that the
// fuzzers see the code that builds them run.
void prepareSynthesis() {
  static bool prepared = false;
  if (prepared) return;
  psg_build_tables();
  adpcm_build_tables();
  prepared = true;
}

// The configuration as the player reads it, and the channels not heard; the failure that
// stops the player, if the configuration has one.
std::string readPlayerConfig(ChannelSet mutedChannels) {
  playerSettings = PlayerSettings{};
  if (std::string failure = loadPlayerConfig(configPath()); !failure.empty()) return failure;
  playerSettings.mutedChannels = mutedChannels;
  return checkPlaybackSettings(playerSettings);
}

// How long the device's buffer plays, and the step by which the time since its last fill
// moves from one shown tick to the next.
constexpr int kDeviceBufferMilliseconds = kDeviceBufferFrames * 1000 / kOutputRate;
constexpr int kSinceFillStepMilliseconds = 37;

// Playback as Play's frame update finds it while tick `tick` of `tickCount` rendered ticks
// is heard: the device one buffer past it, filled some milliseconds ago, within the time its
// buffer plays; at the last shown tick its data has run out.
HeardPlayback heardAt(int tick, int tickCount) {
  HeardPlayback heard{};
  heard.output_image = output_image();
  heard.output_image_bytes = kOutputImageBytes;
  heard.frame_bytes = kOutputFrameBytes;
  heard.play_position = kWavHeaderBytes + (first_frame_of_tick(tick) + kDeviceBufferFrames) * kOutputFrameBytes;
  const bool dataRanOut = tick + kShownTickStride >= tickCount;
  heard.clock = tick * kSinceFillStepMilliseconds % kDeviceBufferMilliseconds;
  heard.last_fill_clock = dataRanOut ? -1 : 0;
  heard.display_fix = playerSettings.displayFix;
  heard.tick_count = tickCount;
  heard.frames = sound_driver.frames;
  return heard;
}

// Shows ticks `first` .. `end` - 1 on the text screen as the frame updates do.
void showTicks(int first, int end) {
  for (int tick = first; tick < end; tick += kShownTickStride) update_frame(heardAt(tick, end));
}

std::string upperCaseFileName(const std::string& path) {
  const std::filesystem::path named(path);
  std::string name = named.filename().string();
  for (char& character : name) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  return (named.parent_path() / name).string();
}

std::string commandNameOfSong(SongNaming naming) {
  switch (naming) {
    case SongNaming::songFile: break;
    case SongNaming::otherCase: return upperCaseFileName(songPath());
    case SongNaming::wavFile: return wavPath();
    case SongNaming::settingsFile: return songBase() + ".TXT";
    case SongNaming::withoutExtension: return songBase();
    case SongNaming::mixedCaseSongEnding: return songBase() + ".zU";
    case SongNaming::capitalWavEnding: return songBase() + ".WAV";
  }
  return songPath();
}

}  // namespace

std::string playSongFiles(int ticks, ChannelSet mutedChannels) {
  prepareSynthesis();
  std::string failure = readPlayerConfig(mutedChannels);
  if (failure.empty()) {
    int tick = 0;
    clearErrorText();
    loadAndShowSong(songPath(), playerSettings.masterVolume);
    recolour(playerSettings.displayColor);
    failure = errorText();
    if (failure.empty()) {
      failure = loadSongSettings(songBase(), sound_driver.song.pcm_voice_count, playerSettings.loopCount);
    }
    if (failure.empty()) {
      sound_driver.values = songRenderValues(playerSettings, songSettings);
      bool rendering = true;
      while (rendering && tick < ticks) {
        const int first = tick;
        rendering = request(kTicksPerRequest, tick, "") > 0;
        showTicks(first, tick);
      }
    }
    request(kReleaseRequest, tick, "");
  }
  releaseScratchBlocks();
  return failure;
}

std::string runSongCommand(SongCommand command, SongNaming naming, ExportOptions options, ChannelSet mutedChannels,
                           const std::string& output) {
  prepareSynthesis();
  std::string failure = readPlayerConfig(mutedChannels);
  if (failure.empty()) {
    options.playbackSettings = playerSettings;
    const std::string song = songFileFor(commandNameOfSong(naming));
    switch (command) {
      case SongCommand::exportWav: failure = exportSong(song, output, options); break;
      case SongCommand::render: failure = renderSong(song, options); break;
      case SongCommand::measure: failure = measureSong(song, options); break;
    }
  }
  releaseScratchBlocks();
  return failure;
}

bool leftSilenceUnwritten(const std::optional<SongCommand>& command, const ExportOptions& options,
                          const std::string& failure) {
  return command == SongCommand::exportWav && options.skipSilentOutput && failure.empty() && lastSongReport().silent;
}
