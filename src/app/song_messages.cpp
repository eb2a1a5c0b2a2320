#include "app/song_messages.h"

#include "app/player_config.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

constexpr const char* kCommandLineOrigin = "command line";

// " (ORIGIN)", or nothing for a default.
std::string originSuffix(const std::string& origin) { return origin.empty() ? std::string() : " (" + origin + ")"; }

std::string loopCountOrigin(const CommandLine& line, const SongReport& report) {
  if (line.loopCount) return kCommandLineOrigin;
  if (songLengthKeysRead.loopCount) return printableText(report.settingsPath);
  if (playerConfigHoldsLoopCount()) return std::string(kPlayerConfigFileName);
  return {};
}

std::string fadeOrigin(const std::optional<int>& commandLineValue, bool keyRead, const SongReport& report) {
  if (commandLineValue) return kCommandLineOrigin;
  if (keyRead) return printableText(report.settingsPath);
  return {};
}

// "fade-out from 55 s over 5 s (tune.txt)", or "no fade-out" when the song is cut at the
// fallback end tick.
std::string fadeDescription(const CommandLine& line, const SongReport& report) {
  const std::string startOrigin = fadeOrigin(line.fadeStartSeconds, songLengthKeysRead.fadeStartSeconds, report);
  const std::string lengthOrigin = fadeOrigin(line.fadeSeconds, songLengthKeysRead.fadeSeconds, report);
  if (endTickIsFallback(report.settings)) {
    const std::string origin = startOrigin.empty() ? lengthOrigin : startOrigin;
    return "no fade-out" + originSuffix(origin);
  }
  const std::string start = "fade-out from " + std::to_string(report.settings.fadeStartSeconds) + " s";
  const std::string length = " over " + std::to_string(report.settings.fadeSeconds) + " s";
  if (startOrigin == lengthOrigin) return start + length + originSuffix(startOrigin);
  return start + originSuffix(startOrigin) + length + originSuffix(lengthOrigin);
}

double secondsOfTicks(int ticks) { return ticks / kTicksPerSecond; }

}  // namespace

void printSongReport(std::FILE* info, const std::string& file, const CommandLine& line) {
  const SongReport& report = lastSongReport();
  if (report.songPath.empty()) return;  // the song could not be loaded
  const std::string name = printableText(file);
  if (!report.title.empty()) {
    std::fprintf(info, "%s: %s\n", name.c_str(), printableShiftJis(report.title, terminalUsesUtf8()).c_str());
  }
  const std::string loopCount = "loop count " + std::to_string(report.settings.loopCount) + originSuffix(loopCountOrigin(line, report));
  std::fprintf(info, "%s: %s, %s\n", name.c_str(), loopCount.c_str(), fadeDescription(line, report).c_str());
  if (report.missingSampleBlocks > 0) {
    std::fprintf(stderr, "%s: warning: %s is %d blocks of 256 bytes short of what the song's samples need; they play as silence\n",
                 name.c_str(), printableText(report.companionPath).c_str(), report.missingSampleBlocks);
  }
  if (report.ending == SongEnding::end_tick && endTickIsFallback(report.settings) && report.renderedTicks >= report.songTicks) {
    std::fprintf(stderr, "%s: stopped at %.1f s, the song's end tick; --fade-start and --fade choose another end\n",
                 name.c_str(), secondsOfTicks(report.songTicks));
  }
  if (report.ending == SongEnding::broken) {
    std::fprintf(stderr, "%s: warning: the song's commands break off at %.1f s (they run past the file's end, or a tick never ends)\n",
                 name.c_str(), secondsOfTicks(report.songTicks));
  }
}

void printFailure(const std::string& programName, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), printableText(message).c_str());
}
