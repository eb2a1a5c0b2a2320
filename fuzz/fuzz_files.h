#pragma once
// The fuzzers' input: the files of one Play run packed into one byte string.
//
// The files stand in the order of FuzzFile, separated by kFuzzFileSeparator. A file that the
// input does not reach (fewer separators) does not exist; an empty part is a file of 0 bytes.
// A separator is used rather than length prefixes so that the bytes a mutation inserts or
// removes stay in the file they were made in.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/song_format.h"

enum FuzzFile { kSongFile, kCompanionFile, kSettingsFile, kConfigFile, kFuzzFileCount };

inline constexpr std::string_view kFuzzFileSeparator{"\0--zuwin-next-file--\0", 21};

// The parts of the input, at most kFuzzFileCount; the last takes the rest of the input.
inline std::vector<std::string_view> splitFuzzFiles(std::string_view input) {
  std::vector<std::string_view> files;
  while (files.size() + 1 < kFuzzFileCount) {
    const std::size_t end = input.find(kFuzzFileSeparator);
    if (end == std::string_view::npos) break;
    files.push_back(input.substr(0, end));
    input.remove_prefix(end + kFuzzFileSeparator.size());
  }
  files.push_back(input);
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
