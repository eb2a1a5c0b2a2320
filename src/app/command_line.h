#pragma once
// The programs' command line.

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool exportSongs = false;
  std::vector<std::string> files;
  std::optional<int> loopCount;
  std::optional<int> masterVolume;
  std::optional<int> psgVolume;
  std::optional<int> fmVolume;
  std::optional<int> pcmVolume;
  std::optional<std::string> outputPath;
  std::string error;  // empty when the command line is valid
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText(const std::string& programName);
