#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "app/song_commands.h"
#include "app/song_messages.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/channel_set.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char kFirstPrintedCharacter = ' ';
constexpr char kLastPrintedCharacter = '~';

// A row's name as the screen prints it: printable ASCII as it is; any other byte, which the
// screen draws as a blank (or a piece of keyboard), as a space.
std::string printedName(const DisplayRow& row) {
  std::string name(row.name, sizeof row.name);
  for (char& character : name) {
    if (character < kFirstPrintedCharacter || character > kLastPrintedCharacter) character = ' ';
  }
  return name;
}

Json frameJson(const DisplayFrame& frame) {
  Json rows = Json::array();
  for (const DisplayRow& row : frame.rows) rows.push_back(Json::array({printedName(row), row.level, row.key}));
  return rows;
}

// {"ticks": N, "tick_rate": 59.94, "channels": [...], "frames": [...]}, a frame per line.
std::string timelineText(int ticks) {
  Json channels = Json::array();
  for (int row = 0; row < kDisplayRows; ++row) channels.push_back(channelTitle(row));
  std::string text = "{\"ticks\": " + std::to_string(ticks) + ", \"tick_rate\": " + Json(kTicksPerSecond).dump() +
                     ",\n \"channels\": " + channels.dump() + ",\n \"frames\": [";
  for (int tick = 0; tick < ticks; ++tick) {
    text += tick == 0 ? "\n  " : ",\n  ";
    text += frameJson(sound_driver.frames[tick]).dump();
  }
  text += "\n ]}\n";
  return text;
}

std::string writeTimeline(const std::string& path, int ticks) {
  if (std::string error = outputOverwritingAnInput(path); !error.empty()) return error;
  const std::string text = timelineText(ticks);
  return writeWholeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

SongOutcome writeSongTimeline(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseNameOrSkip(programName, file);
  if (!baseName) return SongOutcome::skipped;
  const std::string path = outputFileFor(line, *baseName, ".timeline.json");
  const bool toStandardOutput = writesToStandardOutput(path);
  std::FILE* info = toStandardOutput ? stderr : stdout;
  const bool showProgress = standardErrorIsTerminal() && !toStandardOutput;
  // The rows do not depend on what is heard: with every channel muted, next to no sound is
  // worked out.
  ExportOptions options = songRenderOptions(line, showProgress ? file : "");
  options.playbackSettings.mutedChannels = kEveryChannel;
  std::string error = renderSong(songFileFor(file), options);
  if (showProgress && lastSongReport().renderedTicks > 0) endRenderProgress();
  printSongReport(info, file, line);
  if (error.empty()) error = writeTimeline(path, lastSongReport().renderedTicks);
  if (!error.empty()) {
    printFailure(programName, error);
    return SongOutcome::failed;
  }
  const std::string shownPath = path == kStandardOutputName ? "standard output" : printableText(path);
  std::fprintf(info, "%s: wrote %s (%d ticks)\n", printableText(file).c_str(), shownPath.c_str(),
               lastSongReport().renderedTicks);
  return SongOutcome::done;
}
