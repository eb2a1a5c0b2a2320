#include "app/export_command.h"

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/player_config.h"
#include "app/screen_command.h"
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

// "[#####-----]  50%  12.3 s" on one line of standard error. The bar measures the song's end
// tick; a song may end earlier through its loop count.
void drawProgress(const std::string& name, int ticks, int endTick) {
  const int filled = endTick > 0 ? static_cast<int>(static_cast<long long>(ticks) * kProgressBarWidth / endTick) : kProgressBarWidth;
  const std::string bar = std::string(filled, '#') + std::string(kProgressBarWidth - std::min(filled, kProgressBarWidth), '-');
  std::fprintf(stderr, "\r%s [%s] %5.1f s", name.c_str(), bar.c_str(), ticks / kTicksPerSecond);
  std::fflush(stderr);
}

void endProgressLine() { std::fputc('\n', stderr); }

// Exports one named file; returns false when it failed.
bool exportFile(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseName(file);
  if (!baseName) {
    std::fprintf(stderr, "%s: skipping %s: not a .zu, .wav or .txt file\n", programName.c_str(), file.c_str());
    return true;
  }
  const std::string wavPath = line.outputPath.value_or(*baseName + ".wav");
  ExportOptions options;
  const bool showProgress = standardErrorIsTerminal();
  if (showProgress) options.progress = [&](int ticks, int endTick) { drawProgress(file, ticks, endTick); };
  const std::string error = exportSong(*baseName, wavPath, options);
  if (showProgress) {
    if (error.empty()) drawProgress(file, lastExportTicks(), lastExportTicks());  // the song's real end
    endProgressLine();
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), file.c_str(), error.c_str());
    return false;
  }
  if (!lastExportTitle().empty()) std::printf("%s: %s\n", file.c_str(), shiftJisToUtf8(lastExportTitle()).c_str());
  std::printf("%s: wrote %s (%.1f s)\n", file.c_str(), wavPath.c_str(), lastExportTicks() / kTicksPerSecond);
  return true;
}

}  // namespace

int runCommandLine(const std::string& programName, const std::vector<std::string>& arguments) {
  const CommandLine line = parseCommandLine(arguments);
  if (line.help) {
    std::fputs(usageText(programName).c_str(), stdout);
    return kExitSuccess;
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(), line.error.c_str(), programName.c_str());
    return kExitUsage;
  }
  if (std::string error = loadPlayerConfig(); !error.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), std::string(kPlayerConfigFileName).c_str(), error.c_str());
    return kExitFailure;
  }
  applyOverrides(line);
  if (std::string error = checkPlaybackSettings(playerSettings); !error.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
    return kExitFailure;
  }
  if (line.screenPicture) return writeScreenPicture(programName, line) ? kExitSuccess : kExitFailure;
  for (const std::string& file : line.files) {
    if (!exportFile(programName, file, line)) return kExitFailure;
  }
  return kExitSuccess;
}
