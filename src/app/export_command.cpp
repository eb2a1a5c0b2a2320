#include "app/export_command.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "app/player_config.h"
#include "app/screen_command.h"
#include "app/song_messages.h"
#include "common/common.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kProgressBarWidth = 40;

void applyOverrides(const CommandLine& line) {
  if (line.loopCount) playerSettings.loopCount = *line.loopCount;
  if (line.masterVolume) playerSettings.masterVolume = *line.masterVolume;
  if (line.psgVolume) playerSettings.psgVolume = *line.psgVolume;
  if (line.fmVolume) playerSettings.fmVolume = *line.fmVolume;
  if (line.pcmVolume) playerSettings.pcmVolume = *line.pcmVolume;
}

// "[#####-----]  12.3 s" on one line of standard error, measured against the song's end.
void drawProgress(const std::string& name, int ticks, int songTicks) {
  const int filled = songTicks > 0 ? static_cast<int>(static_cast<long long>(std::min(ticks, songTicks)) * kProgressBarWidth / songTicks)
                                   : kProgressBarWidth;
  const std::string bar = std::string(filled, '#') + std::string(kProgressBarWidth - filled, '-');
  std::fprintf(stderr, "\r%s [%s] %5.1f s", name.c_str(), bar.c_str(), ticks / kTicksPerSecond);
  std::fflush(stderr);
}

void endProgressLine() { std::fputc('\n', stderr); }

enum class Outcome { exported, failed, skipped };

// True when an output goes to standard output; nothing but the WAV file may then go there.
bool writesToStandardOutput(const std::string& outputPath) {
  return outputPath == kStandardOutputName || isStandardOutput(outputPath);
}

// Exports one named file.
Outcome exportFile(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseName(file);
  if (!baseName) {
    std::fprintf(stderr, "%s: skipping %s: not a .zu, .wav or .txt file\n", programName.c_str(), printableText(file).c_str());
    return Outcome::skipped;
  }
  const std::string wavPath = outputFileFor(line, *baseName, ".wav");
  const bool toStandardOutput = writesToStandardOutput(wavPath);
  std::FILE* info = toStandardOutput ? stderr : stdout;
  ExportOptions options;
  options.playbackSettings = playerSettings;
  options.overrides = songSettingOverridesOf(line);
  const bool showProgress = standardErrorIsTerminal() && !toStandardOutput;
  if (showProgress) options.progress = [&](int ticks, int songTicks) { drawProgress(file, ticks, songTicks); };
  const std::string error = exportSong(songFileFor(file), wavPath, options);
  if (showProgress && lastSongReport().renderedTicks > 0) endProgressLine();
  printSongReport(info, file, line);
  if (!error.empty()) {
    printFailure(programName, error);
    return Outcome::failed;
  }
  const std::string shownPath = wavPath == kStandardOutputName ? "standard output" : printableText(wavPath);
  std::fprintf(info, "%s: wrote %s (%.1f s)\n", printableText(file).c_str(), shownPath.c_str(),
               lastSongReport().renderedTicks / kTicksPerSecond);
  return Outcome::exported;
}

// A folder named with a trailing '/' is made when it does not exist yet.
std::string makeOutputFolder(const CommandLine& line) {
  if (!line.outputPath || !outputIsFolder(*line.outputPath)) return {};
  std::error_code error;
  std::filesystem::create_directories(*line.outputPath, error);
  if (!error) return {};
  return fileFailureText(*line.outputPath, kCannotCreateFile, error.message());
}

int exportFiles(const std::string& programName, const CommandLine& line) {
  int exported = 0;
  int failed = 0;
  int skipped = 0;
  for (const std::string& file : line.files) {
    switch (exportFile(programName, file, line)) {
      case Outcome::exported: ++exported; break;
      case Outcome::failed: ++failed; break;
      case Outcome::skipped: ++skipped; break;
    }
  }
  if (line.files.size() > 1) {
    std::FILE* info = line.outputPath && writesToStandardOutput(*line.outputPath) ? stderr : stdout;
    std::fprintf(info, "%d exported, %d failed", exported, failed);
    if (skipped > 0) std::fprintf(info, ", %d skipped", skipped);
    std::fputc('\n', info);
  }
  return failed + skipped == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

int runCommandLine(const std::string& programName, const std::vector<std::string>& arguments,
                   const DesktopPlayer& desktopPlayer) {
  const CommandLine line = parseCommandLine(programName, arguments);
  if (line.help || line.version) {
    std::fputs(line.helpText.c_str(), stdout);
    return kExitSuccess;
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(), line.error.c_str(), programName.c_str());
    return kExitUsage;
  }
  if (opensDesktopPlayer(line)) return desktopPlayer(programName, line);
  removePartialFileOnInterrupt();
  const std::string configName(kPlayerConfigFileName);
  if (std::string error = loadPlayerConfig(); !error.empty()) {
    printFailure(programName, configName + ": " + error);
    return kExitFailure;
  }
  applyOverrides(line);
  if (std::string error = checkPlaybackSettings(playerSettings); !error.empty()) {
    printFailure(programName, configName + ": " + error);
    return kExitFailure;
  }
  if (std::string error = makeOutputFolder(line); !error.empty()) {
    printFailure(programName, error);
    return kExitFailure;
  }
  if (line.screenPicture) return writeScreenPicture(programName, line) ? kExitSuccess : kExitFailure;
  return exportFiles(programName, line);
}
