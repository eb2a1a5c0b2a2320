#include "work_directory.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "app/player_config.h"
#include "common/common.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

const fs::path kMemoryFileSystem = "/dev/shm";
constexpr std::string_view kSongName = "song";
const fs::path kDeviceForInputs = "/dev/null";
constexpr std::string_view kMissingSuffix = ".missing";
constexpr std::string_view kChainedFileName = "chained.wav";  // where a chain of links ends
constexpr std::string_view kStickyFolder = "shared";
constexpr std::string_view kLongSongName = "a song whose name runs on past the screen";
constexpr std::string_view kShortSongName = "s";
constexpr std::string_view kSongNameWithDots = "song.v1.2.final";
constexpr std::string_view kUtf8SongName = "chanson \u00e9t\u00e9 \u266a";
constexpr std::string_view kNotUtf8SongName = "song \xff\xfe\xc3(";
constexpr std::string_view kCapitalSongName = "SONG";
constexpr std::string_view kSongExtension = ".zu";
constexpr std::string_view kCapitalSongExtension = ".ZU";
constexpr std::string_view kMixedCaseSongExtension = ".Zu";
constexpr std::string_view kShortFolder = "d";
constexpr std::string_view kLongFolder = "a folder whose name outgrows a short string";
// The most bytes a string keeps without a heap block; a relative song name of this length has
// its settings file's name one past it.
constexpr std::size_t kShortStringBytes = 15;
constexpr std::string_view kDotsAndDoubledSeparators = ".//./";
constexpr std::string_view kCurrentFolder = "./";
// The longest name a folder entry may have; "NAME.zu" takes all of it.
constexpr std::size_t kLongestFileName = 255;
constexpr std::size_t kLongestPath = 4095;  // a path's bytes, its ending zero left out
// The suffix that the longest name the player makes puts after the song's: its output's
// partial file.
constexpr std::string_view kPartialWavSuffix = ".wav.partial";
fs::path directory;
int startingDirectory = -1;  // the current directory the fuzzer started in, open
SongLocation songLocation = SongLocation::fullPath;
// The files the last input wrote; an empty path for a file it does not have.
fs::path writtenFiles[kFuzzFileCount];

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A companion name with a path separator names a file outside the work directory, which the
// input does not provide.
bool namesAFileOutside(const std::string& companionName) { return companionName.find('/') != std::string::npos; }

// The name with the case of its letters swapped from the `first`th on.
std::string swappedCase(std::string name, std::size_t first = 0) {
  for (std::size_t index = first; index < name.size(); ++index) {
    const auto byte = static_cast<unsigned char>(name[index]);
    name[index] = static_cast<char>(std::isupper(byte) ? std::tolower(byte) : std::toupper(byte));
  }
  return name;
}

// Moves the file at `path` aside, if there is one, and leads `path` to it through a link to
// a link.
void putChainOfLinks(const fs::path& path, std::error_code& error) {
  const fs::path target = path.string() + ".target";
  const fs::path middle = path.string() + ".link";
  fs::rename(path, target, error);
  fs::create_symlink(target.filename(), middle, error);
  fs::create_symlink(middle.filename(), path, error);
}

// A name too long for the system stays without a file.
void putOddFile(const fs::path& path, FileForm form) {
  std::error_code tooLong;
  if (form == FileForm::chainOfLinks) {
    putChainOfLinks(path, tooLong);
    return;
  }
  fs::remove(path, tooLong);
  switch (form) {
    case FileForm::folder: fs::create_directory(path, tooLong); break;
    case FileForm::linkToDevice: fs::create_symlink(kDeviceForInputs, path, tooLong); break;
    case FileForm::linkToNothing:
      fs::create_symlink(path.filename().string() + std::string(kMissingSuffix), path, tooLong);
      break;
    case FileForm::emptyFile: writeFile(path, ""); break;
    case FileForm::linkLoop: {
      const fs::path other = path.string() + ".loop";
      fs::create_symlink(other.filename(), path, tooLong);
      fs::create_symlink(path.filename(), other, tooLong);
      break;
    }
    case FileForm::chainOfLinks: break;
  }
}

void removeWorkDirectory() {
  std::error_code error;
  fs::remove_all(directory, error);
}

}  // namespace

void createWorkDirectory() {
  const fs::path root = fs::is_directory(kMemoryFileSystem) ? kMemoryFileSystem : fs::temp_directory_path();
  directory = root / ("zuwin-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  startingDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atexit(removeWorkDirectory);
}

fs::path workDirectory() { return directory; }

namespace {

bool namedRelatively(SongLocation location) {
  return location == SongLocation::relativeName || location == SongLocation::shortRelativeName ||
         location == SongLocation::throughTheParent || location == SongLocation::inShortFolder ||
         location == SongLocation::atTheShortStringLength;
}

// A base name whose song file, "NAME.zu", is `length` bytes long.
std::string songNameOfLength(std::size_t length) { return std::string(length - kSongExtension.size(), 'n'); }

// The work directory's path, then as many "./" (and a doubled separator) as make the song's
// path, "NAME.zu", `length` bytes long.
std::string songBaseThroughDots(std::size_t length) {
  std::string base = directory.string() + "/";
  const std::size_t padding = length - base.size() - kSongName.size() - kSongExtension.size();
  for (std::size_t dot = 0; dot < padding / kCurrentFolder.size(); ++dot) base += kCurrentFolder;
  base.append(padding % kCurrentFolder.size(), '/');
  return base + std::string(kSongName);
}

}  // namespace

void locateSong(SongLocation location) {
  songLocation = location;
  const int changed = namedRelatively(location) ? chdir(directory.c_str()) : fchdir(startingDirectory);
  if (changed != 0) std::abort();  // the fuzzer's own directories went missing
}

std::string songBase() {
  const std::string folder = directory.string() + "/";
  switch (songLocation) {
    case SongLocation::fullPath: break;
    case SongLocation::relativeName: return std::string(kSongName);
    case SongLocation::longName: return folder + std::string(kLongSongName);
    case SongLocation::shortRelativeName: return std::string(kShortSongName);
    case SongLocation::throughTheParent: return "../" + directory.filename().string() + "/" + std::string(kSongName);
    case SongLocation::dotsAndDoubledSeparators: return folder + std::string(kDotsAndDoubledSeparators) + std::string(kSongName);
    case SongLocation::severalDots: return folder + std::string(kSongNameWithDots);
    case SongLocation::utf8Name: return folder + std::string(kUtf8SongName);
    case SongLocation::notUtf8Name: return folder + std::string(kNotUtf8SongName);
    case SongLocation::capitalExtension: return folder + std::string(kCapitalSongName);
    case SongLocation::longestFileName: return folder + songNameOfLength(kLongestFileName);
    case SongLocation::partialNameAtTheLimit:
      return folder + songNameOfLength(kLongestFileName - kPartialWavSuffix.size() + kSongExtension.size());
    case SongLocation::nearlyLongestPath:
      return songBaseThroughDots(kLongestPath - kPartialWavSuffix.size() + kSongExtension.size() + 1);
    case SongLocation::inShortFolder: return std::string(kShortFolder) + "/" + std::string(kShortSongName);
    case SongLocation::inLongFolder: return folder + std::string(kLongFolder) + "/" + std::string(kSongName);
    case SongLocation::atTheShortStringLength: return songNameOfLength(kShortStringBytes);
    case SongLocation::mixedCaseExtension: break;
  }
  return folder + std::string(kSongName);
}

namespace {

std::string_view songExtension() {
  if (songLocation == SongLocation::capitalExtension) return kCapitalSongExtension;
  if (songLocation == SongLocation::mixedCaseExtension) return kMixedCaseSongExtension;
  return kSongExtension;
}

}  // namespace

std::string songPath() { return songBase() + std::string(songExtension()); }

fs::path songFolder() { return (directory / songBase()).parent_path(); }

std::string wavPath() { return songBase() + ".wav"; }

std::string configPath() { return (directory / kPlayerConfigFileName).string(); }

void writeInputFiles(const FuzzFileViews& files, NameCase nameCase, std::optional<OddFile> odd) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  const auto named = [nameCase](const std::string& name) {
    return nameCase == NameCase::asNamed ? name : swappedCase(name);
  };
  const std::string companionName = companionNameOf(files[kSongFile].value_or(std::string_view()));
  const fs::path folder = songFolder();
  fs::create_directories(folder);
  const fs::path namesAsGiven[kFuzzFileCount] = {
      songPath(),
      namesAFileOutside(companionName) ? fs::path() : folder / (companionName + std::string(kCompanionExtension)),
      folder / (fs::path(songBase()).filename().string() + ".txt"),
      configPath(),
  };
  const fs::path paths[kFuzzFileCount] = {
      namesAsGiven[kSongFile],
      namesAsGiven[kCompanionFile].empty() ? fs::path() : folder / named(namesAsGiven[kCompanionFile].filename().string()),
      folder / named(namesAsGiven[kSettingsFile].filename().string()),
      namesAsGiven[kConfigFile],
  };
  for (std::size_t index = 0; index < files.size(); ++index) {
    const bool written = files[index] && !paths[index].empty();
    if (written) writeFile(paths[index], *files[index]);
    writtenFiles[index] = written ? paths[index] : fs::path();
    const bool namedTwice = nameCase == NameCase::twoOtherCases && (index == kCompanionFile || index == kSettingsFile);
    if (written && namedTwice) {
      writeFile(paths[index].parent_path() / swappedCase(paths[index].filename().string(), 1), *files[index]);
      // The input file is the one of the two that the player takes, which its own look-up tells.
      writtenFiles[index] = findFileIgnoringCase(namesAsGiven[index].string()).value_or(paths[index].string());
    }
  }
  if (odd && !paths[odd->file].empty()) putOddFile(paths[odd->file], odd->form);
}

fs::path writtenFile(FuzzFile file) { return writtenFiles[file]; }

void forgetInputFiles() {
  for (fs::path& path : writtenFiles) fs::path().swap(path);
}

namespace {

// A link at `link` to the input file that the input wrote, if it has one.
void linkToWrittenFile(FuzzFile file, const fs::path& link) {
  std::error_code ignored;
  if (!writtenFiles[file].empty()) fs::create_symlink(writtenFiles[file], link, ignored);
}

}  // namespace

std::string prepareOutput(OutputPlace place) {
  const fs::path wav = wavPath();
  const fs::path other = directory / "other.wav";
  const auto existing = [](const fs::path& path) { writeFile(path, "an earlier file"); };
  std::error_code ignored;  // a name that a damaged song's files took already stays as it is
  switch (place) {
    case OutputPlace::newFile: break;
    case OutputPlace::existingFile: existing(wav); break;
    case OutputPlace::fileWithTwoNames:
      existing(wav);
      fs::create_hard_link(wav, other, ignored);
      break;
    case OutputPlace::linkToNewFile: fs::create_symlink(other.filename(), wav, ignored); break;
    case OutputPlace::linkToExistingFile:
      existing(other);
      fs::create_symlink(other, wav, ignored);
      break;
    case OutputPlace::linkLoop:
      fs::create_symlink(other.filename(), wav, ignored);
      fs::create_symlink(wav.filename(), other, ignored);
      break;
    case OutputPlace::theSong: return songPath();
    case OutputPlace::linkToTheSong: fs::create_symlink(fs::path(songPath()).filename(), wav, ignored); break;
    case OutputPlace::theCompanion:
      if (!writtenFiles[kCompanionFile].empty()) return writtenFiles[kCompanionFile].string();
      break;
    case OutputPlace::theSettings:
      if (!writtenFiles[kSettingsFile].empty()) return writtenFiles[kSettingsFile].string();
      break;
    case OutputPlace::folder: fs::create_directory(wav, ignored); break;
    case OutputPlace::insideMissingFolder: return (directory / "missing" / wav.filename()).string();
    case OutputPlace::nullDevice: return "/dev/null";
    case OutputPlace::fullDevice: return "/dev/full";
    case OutputPlace::standardOutput: return std::string(kStandardOutputName);
    case OutputPlace::linkToTheCompanion: linkToWrittenFile(kCompanionFile, wav); break;
    case OutputPlace::linkToTheSettings: linkToWrittenFile(kSettingsFile, wav); break;
    case OutputPlace::chainOfLinksToNewFile:
      fs::create_symlink(other.filename(), wav, ignored);
      fs::create_symlink(kChainedFileName, other, ignored);
      break;
    case OutputPlace::inStickyFolder: {
      const fs::path sticky = directory / kStickyFolder;
      fs::create_directory(sticky, ignored);
      fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit, ignored);
      existing(sticky / wav.filename());
      return (sticky / wav.filename()).string();
    }
  }
  return wav.string();
}
