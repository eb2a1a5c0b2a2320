// Feeds arbitrary bytes to the player as the files of one Play run (see fuzz_files.h): the
// song, its companion sample file, its per-song settings file and the configuration file.
// Each input is loaded and rendered for at most kRenderedTicks ticks and released, as Play
// does with a song. A crash, a sanitizer report or an input that runs past libFuzzer's
// -timeout is a fault of the player: no file may crash or hang it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/player_config.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "fuzz_files.h"
#include "playback/song_export.h"
#include "playback/song_settings.h"
#include "synth/sound_generation.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRenderedTicks = 600;   // ten seconds of song
constexpr int kTicksPerRequest = 60;  // the size of Play's first render request

// The files of one input live in a private directory, in memory where the system has one.
const fs::path kMemoryFileSystem = "/dev/shm";
fs::path workDirectory;

fs::path songBase() { return workDirectory / "song"; }

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A companion name with a path separator names a file outside the work directory, which the
// input does not provide.
bool namesAFileOutside(const std::string& companionName) { return companionName.find('/') != std::string::npos; }

// Empties the work directory, then writes each file that the input provides.
void writeInputFiles(const std::vector<std::string_view>& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(workDirectory)) fs::remove(entry.path());
  const std::string companionName = companionNameOf(files[kSongFile]);
  const fs::path paths[kFuzzFileCount] = {
      songBase().string() + ".zu",
      namesAFileOutside(companionName) ? fs::path() : workDirectory / (companionName + kCompanionExtension),
      songBase().string() + ".txt",
      workDirectory / kPlayerConfigFileName,
  };
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!paths[index].empty()) writeFile(paths[index], files[index]);
  }
}

// The configuration, the song and its settings, then up to kRenderedTicks ticks; whatever
// fails ends the run as it ends the player's.
void playSong() {
  playerSettings = PlayerSettings{};
  if (!loadPlayerConfig((workDirectory / kPlayerConfigFileName).string()).empty()) return;
  if (!checkPlaybackSettings(playerSettings).empty()) return;
  int tick = 0;
  clearErrorText();
  loadAndShowSong(songBase().string() + ".zu", playerSettings.masterVolume);
  if (errorTextIsEmpty() &&
      loadSongSettings(songBase().string(), sound_driver.song.pcm_voice_count, playerSettings.loopCount).empty()) {
    sound_driver.values = songRenderValues(playerSettings, songSettings);
    while (tick < kRenderedTicks && request(kTicksPerRequest, tick, "") > 0) {
    }
  }
  request(kReleaseRequest, tick, "");
}

void removeWorkDirectory() {
  std::error_code error;
  fs::remove_all(workDirectory, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  psg_build_tables();
  adpcm_build_tables();
  const fs::path root = fs::is_directory(kMemoryFileSystem) ? kMemoryFileSystem : fs::temp_directory_path();
  workDirectory = root / ("zuwin-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(workDirectory);
  std::atexit(removeWorkDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  writeInputFiles(splitFuzzFiles(std::string_view(reinterpret_cast<const char*>(data), size)));
  playSong();
  releaseScratchBlocks();
  return 0;
}
