/*
 * Builds the messages a song command prints about a song it has rendered or measured. They are
 * built from lastSongReport(), songLengthKeysRead and the command line, so they describe only the
 * latest render. settingOriginsOf decides where the loop count, fade start and fade length came
 * from. The command line takes precedence, then the song's settings file, then, for the loop count
 * only, the player configuration file, then the default. The report lines show that origin in
 * parentheses beside each value. The file also draws the one-line render progress bar, and prints
 * skip notices and failures on standard error.
 */
#include "app/song_messages.h"

#include <algorithm>

#include "app/player_config.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

constexpr const char* kCommandLineOrigin = "command line";
constexpr int kProgressBarWidth = 40;

// " (ORIGIN)", or nothing for a default.
std::string originSuffix(const std::string& origin) { return origin.empty() ? std::string() : " (" + origin + ")"; }

// Fade values have no configuration-file origin, unlike the loop count.
SettingOrigin fadeOrigin(const std::optional<int>& commandLineValue, bool keyRead) {
  if (commandLineValue) return SettingOrigin::command_line;
  if (keyRead) return SettingOrigin::song_settings;
  return SettingOrigin::fallback_default;
}

// The origin as the report lines name it: the file it was read from, "command line", or
// nothing for a default.
std::string originText(SettingOrigin origin, const SongReport& report) {
  // A default yields empty text, for which originSuffix adds nothing.
  switch (origin) {
    case SettingOrigin::command_line: return kCommandLineOrigin;
    case SettingOrigin::song_settings: return printableText(report.settingsPath);
    case SettingOrigin::configuration_file: return std::string(kPlayerConfigFileName);
    case SettingOrigin::fallback_default: break;
  }
  return {};
}

// "fade-out from 55 s over 5 s (tune.txt)", or "no fade-out" when the song is cut at the
// fallback end tick.
std::string fadeDescription(const CommandLine& line, const SongReport& report) {
  const SettingOrigins origins = settingOriginsOf(line);
  const std::string startOrigin = originText(origins.fadeStart, report);
  const std::string lengthOrigin = originText(origins.fade, report);
  // When the song is cut at the fallback end tick, the fade numbers are not shown; the fade
  // start's origin is preferred, else the length's: "no fade-out (command line)".
  if (endTickIsFallback(report.settings)) {
    const std::string origin = startOrigin.empty() ? lengthOrigin : startOrigin;
    return "no fade-out" + originSuffix(origin);
  }
  const std::string start = "fade-out from " + std::to_string(report.settings.fadeStartSeconds) + " s";
  const std::string length = " over " + std::to_string(report.settings.fadeSeconds) + " s";
  // Different origins are shown after each value: "fade-out from X s (command line) over Y s
  // (tune.txt)".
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
  const std::string loopCount = "loop count " + std::to_string(report.settings.loopCount) +
                                originSuffix(originText(settingOriginsOf(line).loopCount, report));
  std::fprintf(info, "%s: %s, %s\n", name.c_str(), loopCount.c_str(), fadeDescription(line, report).c_str());
  // Warnings go to standard error whatever stream `info` is.
  if (report.missingSampleBlocks > 0) {
    std::fprintf(stderr, "%s: warning: %s is %d blocks of 256 bytes short of what the song's samples need; they play as silence\n",
                 name.c_str(), printableText(report.companionPath).c_str(), report.missingSampleBlocks);
  }
  // Notes the cut only when the song ended at the fallback end tick and rendering reached
  // songTicks, meaning the song was stopped there rather than ending by itself.
  if (report.ending == SongEnding::end_tick && endTickIsFallback(report.settings) && report.renderedTicks >= report.songTicks) {
    std::fprintf(stderr, "%s: stopped at %.1f s, the song's end tick; --fade-start and --fade choose another end\n",
                 name.c_str(), secondsOfTicks(report.songTicks));
  }
  if (report.ending == SongEnding::broken) {
    std::fprintf(stderr, "%s: warning: the song's commands break off at %.1f s (they run past the file's end, or a tick never ends)\n",
                 name.c_str(), secondsOfTicks(report.songTicks));
  }
}

SettingOrigins settingOriginsOf(const CommandLine& line) {
  SettingOrigin loopCount = SettingOrigin::fallback_default;
  // The loop count's origin is checked in order: command line, song settings key, configuration
  // file, default.
  if (line.loopCount) loopCount = SettingOrigin::command_line;
  else if (songLengthKeysRead.loopCount) loopCount = SettingOrigin::song_settings;
  else if (playerConfigHoldsLoopCount()) loopCount = SettingOrigin::configuration_file;
  return {loopCount, fadeOrigin(line.fadeStartSeconds, songLengthKeysRead.fadeStartSeconds),
          fadeOrigin(line.fadeSeconds, songLengthKeysRead.fadeSeconds)};
}

const char* settingOriginName(SettingOrigin origin) {
  switch (origin) {
    case SettingOrigin::configuration_file: return "configuration file";
    case SettingOrigin::song_settings: return "song settings";
    case SettingOrigin::command_line: return "command line";
    case SettingOrigin::fallback_default: break;
  }
  return "default";
}

const char* songEndingName(SongEnding ending) {
  switch (ending) {
    case SongEnding::end_command: return "end command";
    case SongEnding::loop_count: return "loop count";
    case SongEnding::end_tick: return "end tick";
    case SongEnding::broken: return "broken";
    case SongEnding::playing: break;
  }
  return "playing";
}

std::optional<std::string> songBaseNameOrSkip(const std::string& programName, const std::string& file) {
  std::optional<std::string> baseName = songBaseName(file);
  if (!baseName) {
    std::fprintf(stderr, "%s: skipping %s: not a .zu, .wav or .txt file\n", programName.c_str(), printableText(file).c_str());
  }
  return baseName;
}

void drawRenderProgress(const std::string& name, int ticks, int songTicks) {
  // Clamps ticks to songTicks so the bar never overfills, and multiplies in long long so that
  // ticks times 40 cannot overflow. A songTicks of 0 or less draws a full bar. Example: 300 of
  // 1200 ticks gives 300*40/1200 = 10 '#' and 30 '-'.
  const int filled = songTicks > 0 ? static_cast<int>(static_cast<long long>(std::min(ticks, songTicks)) * kProgressBarWidth / songTicks)
                                   : kProgressBarWidth;
  const std::string bar = std::string(filled, '#') + std::string(kProgressBarWidth - filled, '-');
  // The carriage return redraws the same line each call; the time shown is the time rendered so
  // far.
  std::fprintf(stderr, "\r%s [%s] %5.1f s", printableText(name).c_str(), bar.c_str(), ticks / kTicksPerSecond);
  std::fflush(stderr);
}

// Callers call it only once renderedTicks is above zero, that is, after a bar has been drawn, so
// no stray empty line appears.
void endRenderProgress() { std::fputc('\n', stderr); }

void printFailure(const std::string& programName, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName.c_str(), printableText(message).c_str());
}
