#pragma once
// The programs' command line.

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool exportSongs = false;
  bool screenPicture = false;  // draw the text screen of one song at one moment as a PNG file
  std::vector<std::string> files;
  std::optional<int> loopCount;
  std::optional<int> masterVolume;
  std::optional<int> psgVolume;
  std::optional<int> fmVolume;
  std::optional<int> pcmVolume;
  std::optional<std::string> outputPath;
  std::optional<double> atSeconds;  // the moment of the song that the picture shows
  std::optional<int> colorScheme;   // 0..2; otherwise the configuration file's
  std::string error;  // empty when the command line is valid
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText(const std::string& programName);
