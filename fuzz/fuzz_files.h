#pragma once
// The fuzzers' input: the files of one Play run.
//
// The raw fuzzers pack them into one byte string: the files stand in the order of FuzzFile,
// separated by kFuzzFileSeparator. A file that the input does not reach (fewer separators)
// does not exist; an empty part is a file of 0 bytes. A separator is used rather than length
// prefixes so that the bytes a mutation inserts or removes stay in the file they were made in.
// The structure-aware fuzzers decode their files from the input instead.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/song_format.h"

enum FuzzFile { kSongFile, kCompanionFile, kSettingsFile, kConfigFile, kFuzzFileCount };

// The letter case of the names the companion and settings files are written under: as the
// song names them, or the other way round, as songs made on Windows may find them, or under
// two names in other cases than the song's, of which the player takes one.
enum class NameCase { asNamed, swapped, twoOtherCases };
inline constexpr int kNameCaseCount = static_cast<int>(NameCase::twoOtherCases) + 1;

// What stands under the name of one of the input files in a share of the runs, in place of
// the file: a folder, a link to a device, a link to nothing, an empty file, two links that
// lead to each other, or a link to a link to the file under another name.
enum class FileForm { folder, linkToDevice, linkToNothing, emptyFile, linkLoop, chainOfLinks };
inline constexpr int kFileFormCount = static_cast<int>(FileForm::chainOfLinks) + 1;

struct OddFile {
  FuzzFile file;
  FileForm form;
};

// Where an export writes its WAV file, as a user may name it on the command line: a new
// file, one that is there already (with one name or two), links to either, a link loop, one
// of the song's own files or a link to one of them (which the export refuses), a folder, a
// folder that does not exist, a device, a device that is always full, standard output, a
// chain of links that ends at nothing, or a file in a folder whose sticky bit lets only the
// owners replace what is in it.
enum class OutputPlace {
  newFile,
  existingFile,
  fileWithTwoNames,
  linkToNewFile,
  linkToExistingFile,
  linkLoop,
  theSong,
  theCompanion,
  theSettings,
  linkToTheSong,
  folder,
  insideMissingFolder,
  nullDevice,
  fullDevice,
  standardOutput,
  linkToTheCompanion,
  linkToTheSettings,
  chainOfLinksToNewFile,
  inStickyFolder,
};
inline constexpr int kOutputPlaceCount = static_cast<int>(OutputPlace::inStickyFolder) + 1;

// The input file that an output place names, by its name or a link; none for the others.
inline std::optional<FuzzFile> inputNamedBy(OutputPlace place) {
  switch (place) {
    case OutputPlace::theSong:
    case OutputPlace::linkToTheSong: return kSongFile;
    case OutputPlace::theCompanion:
    case OutputPlace::linkToTheCompanion: return kCompanionFile;
    case OutputPlace::theSettings:
    case OutputPlace::linkToTheSettings: return kSettingsFile;
    default: return std::nullopt;
  }
}

// The files of one input in the order of FuzzFile; a file without a value does not exist.
using FuzzFileViews = std::array<std::optional<std::string_view>, kFuzzFileCount>;
using FuzzFileContents = std::array<std::optional<std::string>, kFuzzFileCount>;

inline FuzzFileViews viewsOf(const FuzzFileContents& contents) {
  FuzzFileViews views;
  for (std::size_t index = 0; index < contents.size(); ++index) {
    if (contents[index]) views[index] = *contents[index];
  }
  return views;
}

inline constexpr std::string_view kFuzzFileSeparator{"\0--zuwin-next-file--\0", 21};

// The parts of a packed input; the song file always exists, the last part takes the rest.
inline FuzzFileViews splitFuzzFiles(std::string_view input) {
  FuzzFileViews files;
  std::size_t index = 0;
  for (; index + 1 < kFuzzFileCount; ++index) {
    const std::size_t end = input.find(kFuzzFileSeparator);
    if (end == std::string_view::npos) break;
    files[index] = input.substr(0, end);
    input.remove_prefix(end + kFuzzFileSeparator.size());
  }
  files[index] = input;
  return files;
}

inline std::string packFuzzFiles(const std::vector<std::string>& files) {
  std::string input;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (index > 0) input += kFuzzFileSeparator;
    input += files[index];
  }
  return input;
}

// The companion file's base name as the song header gives it: up to kCompanionNameBytes
// bytes, ending at the first blank or zero byte.
inline std::string companionNameOf(std::string_view song) {
  const std::string_view field =
      song.substr(std::min(song.size(), kCompanionNameOffset), static_cast<std::size_t>(kCompanionNameBytes));
  const char ends[] = {kCompanionNameEnd, '\0'};
  return std::string(field.substr(0, field.find_first_of(std::string_view(ends, sizeof ends))));
}

// ---- The keys of the settings files the seeds and the decoder write ----
// Each key stands on a line of its own, its values on the next line, separated by blanks.

inline constexpr std::string_view kSettingsLineEnd = "\r\n";

// The per-song settings file.
inline constexpr std::string_view kPsgPanKey = "* PSG PAN";
inline constexpr std::string_view kFmPanKey = "* FM PAN";
inline constexpr std::string_view kFmDrumsPanKey = "* FM DRUMS PAN";
inline constexpr std::string_view kPcmPanKey = "* PCM PAN";
inline constexpr std::string_view kSongLoopKey = "* Loop";
inline constexpr std::string_view kFadeStartKey = "* Fade out start time";
inline constexpr std::string_view kFadeKey = "* Fade out time";

// The player's configuration file.
inline constexpr std::string_view kWavExportKey = "* BMP Export";
inline constexpr std::string_view kDisplayFixKey = "* Display Fix";
inline constexpr std::string_view kMasterVolumeKey = "* Master Volume";
inline constexpr std::string_view kConfigLoopKey = "* Loop";
inline constexpr std::string_view kPsgVolumeKey = "* PSG Volume";
inline constexpr std::string_view kFmVolumeKey = "* FM Volume";
inline constexpr std::string_view kPcmVolumeKey = "* PCM Volume";
inline constexpr std::string_view kDisplayColorKey = "* Display Color";

// A key and its values as the files hold them.
inline std::string settingsEntry(std::string_view key, const std::string& values) {
  return std::string(key) + std::string(kSettingsLineEnd) + values + std::string(kSettingsLineEnd);
}
