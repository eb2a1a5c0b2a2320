#include "work_directory.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "app/player_config.h"

namespace fs = std::filesystem;

namespace {

const fs::path kMemoryFileSystem = "/dev/shm";
fs::path directory;

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A companion name with a path separator names a file outside the work directory, which the
// input does not provide.
bool namesAFileOutside(const std::string& companionName) { return companionName.find('/') != std::string::npos; }

void removeWorkDirectory() {
  std::error_code error;
  fs::remove_all(directory, error);
}

}  // namespace

void createWorkDirectory() {
  const fs::path root = fs::is_directory(kMemoryFileSystem) ? kMemoryFileSystem : fs::temp_directory_path();
  directory = root / ("zuwin-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  std::atexit(removeWorkDirectory);
}

fs::path workDirectory() { return directory; }

std::string songBase() { return (directory / "song").string(); }

std::string songPath() { return songBase() + ".zu"; }

std::string wavPath() { return songBase() + ".wav"; }

std::string configPath() { return (directory / kPlayerConfigFileName).string(); }

void writeInputFiles(const FuzzFileViews& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) fs::remove(entry.path());
  const std::string companionName = companionNameOf(files[kSongFile].value_or(std::string_view()));
  const fs::path paths[kFuzzFileCount] = {
      songPath(),
      namesAFileOutside(companionName) ? fs::path() : directory / (companionName + kCompanionExtension),
      songBase() + ".txt",
      configPath(),
  };
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (files[index] && !paths[index].empty()) writeFile(paths[index], *files[index]);
  }
}
