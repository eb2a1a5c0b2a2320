#include "app/export_command.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "app/command_line.h"
#include "app/player_config.h"
#include "app/screen_command.h"
#include "app/song_batch.h"
#include "app/song_commands.h"
#include "app/song_messages.h"
#include "common/common.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/channel_set.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void applyOverrides(const CommandLine& line) {
  playerSettings.mutedChannels = unheardChannels(line.mutedChannels, line.soloedChannels);
  if (line.loopCount) playerSettings.loopCount = *line.loopCount;
  if (line.masterVolume) playerSettings.masterVolume = *line.masterVolume;
  if (line.psgVolume) playerSettings.psgVolume = *line.psgVolume;
  if (line.fmVolume) playerSettings.fmVolume = *line.fmVolume;
  if (line.pcmVolume) playerSettings.pcmVolume = *line.pcmVolume;
}

// Exports one named file.
SongOutcome exportFile(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseNameOrSkip(programName, file);
  if (!baseName) return SongOutcome::skipped;
  const std::string wavPath = outputFileFor(line, *baseName, ".wav");
  const bool toStandardOutput = writesToStandardOutput(wavPath);
  std::FILE* info = toStandardOutput ? stderr : stdout;
  const bool showProgress = standardErrorIsTerminal() && !toStandardOutput;
  const std::string error = exportSong(songFileFor(file), wavPath, songRenderOptions(line, showProgress ? file : ""));
  if (showProgress && lastSongReport().renderedTicks > 0) endRenderProgress();
  printSongReport(info, file, line);
  if (!error.empty()) {
    printFailure(programName, error);
    return SongOutcome::failed;
  }
  const std::string shownPath = wavPath == kStandardOutputName ? "standard output" : printableText(wavPath);
  std::fprintf(info, "%s: wrote %s (%.1f s)\n", printableText(file).c_str(), shownPath.c_str(),
               lastSongReport().renderedTicks / kTicksPerSecond);
  return SongOutcome::done;
}

// A folder named with a trailing '/' is made when it does not exist yet.
std::string makeOutputFolder(const CommandLine& line) {
  if (!line.outputPath || !outputIsFolder(*line.outputPath)) return {};
  std::error_code error;
  std::filesystem::create_directories(*line.outputPath, error);
  if (!error) return {};
  return fileFailureText(*line.outputPath, kCannotCreateFile, error.message());
}

// Memory ran out while the command worked on `song` (as named on the command line, made
// printable); whatever it was writing has been removed on the way out.
struct SongOutOfMemory : std::bad_alloc {
  explicit SongOutOfMemory(std::string printableSong) : song(std::move(printableSong)) {}
  std::string song;
};

// The command's work for each song, and the word its count of songs done uses.
int runSongCommand(const std::string& programName, const CommandLine& line) {
  const auto each = [&](SongOutcome (*command)(const std::string&, const std::string&, const CommandLine&)) {
    return [&, command](const std::string& file) {
      try {
        return command(programName, file, line);
      } catch (const std::bad_alloc&) {
        throw SongOutOfMemory(printableText(file));
      }
    };
  };
  if (line.showInfo) return runSongBatch(line, each(showSongInfo), "");
  if (line.writeTimeline) return runSongBatch(line, each(writeSongTimeline), "written");
  if (line.writeStems) return runSongBatch(line, each(writeSongStems), "exported");
  return runSongBatch(line, each(exportFile), "exported");
}

// The command line's work, which runCommandLine guards against memory running out.
int runCommand(const std::string& programName, const std::vector<std::string>& arguments,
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
  return runSongCommand(programName, line);
}

}  // namespace

// Memory running out ends the program as any other failure does: one line on standard error,
// the failure status, and no partial file left behind (the file writers remove theirs as the
// failure passes through them).
int runCommandLine(const std::string& programName, const std::vector<std::string>& arguments,
                   const DesktopPlayer& desktopPlayer) {
  try {
    return runCommand(programName, arguments, desktopPlayer);
  } catch (const SongOutOfMemory& failure) {
    std::fprintf(stderr, "%s: %s: out of memory\n", programName.c_str(), failure.song.c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", programName.c_str());
  }
  return kExitFailure;
}
