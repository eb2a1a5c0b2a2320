/*
 * Carries out --info for one song: measures it without writing any output, then prints what the
 * measurement left in lastSongReport(). The text form is the usual song report followed by two
 * summary lines, printed only when the measurement succeeded. The JSON form is printed whether or
 * not it succeeded; fields that need a finished measurement are null after a failure, and header
 * fields are null when the header was never read. A failure message goes to standard error through
 * printFailure in either form.
 */
#include <nlohmann/json.hpp>

#include <cstdio>

#include "app/song_commands.h"
#include "app/song_messages.h"
#include "platform/text_encoding.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

using Json = nlohmann::ordered_json;

// A text that may hold any bytes, as JSON takes it: UTF-8, with bytes of no UTF-8 character
// replaced.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Turns an empty path or error into JSON null rather than an empty string.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// With ordered_json the keys print in the order they are set here; the title is converted from
// Shift JIS to UTF-8 before it goes in.
Json songInfoJson(const std::string& file, const CommandLine& line, const std::string& error) {
  const SongReport& report = lastSongReport();
  const bool measured = error.empty();
  const SettingOrigins origins = settingOriginsOf(line);
  Json info;
  info["file"] = file;
  info["song"] = textOrNull(report.songPath);
  info["format_version"] = report.headerRead ? Json(report.formatVersion) : Json(nullptr);
  info["title"] = report.headerRead ? Json(shiftJisToUtf8(report.title)) : Json(nullptr);
  info["companion"] = textOrNull(report.companionPath);
  info["companion_found"] = report.companionFound;
  info["missing_sample_blocks"] = report.missingSampleBlocks;
  info["sample_count"] = report.headerRead ? Json(report.sampleCount) : Json(nullptr);
  info["pcm_voice_count"] = report.headerRead ? Json(report.pcmVoiceCount) : Json(nullptr);
  info["settings_file"] = textOrNull(report.settingsPath);
  info["loop_count"] = measured ? Json(report.settings.loopCount) : Json(nullptr);
  info["loop_count_from"] = measured ? Json(settingOriginName(origins.loopCount)) : Json(nullptr);
  info["fade_start"] = measured ? Json(report.settings.fadeStartSeconds) : Json(nullptr);
  info["fade_start_from"] = measured ? Json(settingOriginName(origins.fadeStart)) : Json(nullptr);
  info["fade"] = measured ? Json(report.settings.fadeSeconds) : Json(nullptr);
  info["fade_from"] = measured ? Json(settingOriginName(origins.fade)) : Json(nullptr);
  // True unless the settings end the song at the fallback end tick, where it is cut off rather
  // than faded.
  info["fade_out"] = measured ? Json(!endTickIsFallback(report.settings)) : Json(nullptr);
  info["ticks"] = measured ? Json(report.songTicks) : Json(nullptr);
  // kTicksPerSecond is a floating value (the text form prints the quotient with %.2f), so the
  // seconds come out fractional.
  info["seconds"] = measured ? Json(report.songTicks / kTicksPerSecond) : Json(nullptr);
  info["ending"] = measured ? Json(songEndingName(report.ending)) : Json(nullptr);
  info["error"] = textOrNull(error);
  return info;
}

// The playing ending, and any value not listed, reads as "does not end".
const char* endingDescription(SongEnding ending) {
  switch (ending) {
    case SongEnding::end_command: return "ends with its end command";
    case SongEnding::loop_count: return "ends after its last loop";
    case SongEnding::end_tick: return "ends at its end tick";
    case SongEnding::broken: return "breaks off";
    case SongEnding::playing: break;
  }
  return "does not end";
}

void printSongInfoLines(const std::string& file, const CommandLine& line) {
  const SongReport& report = lastSongReport();
  const std::string name = printableText(file);
  printSongReport(stdout, file, line);
  // Uses the singular only for exactly one: "1 sample", "0 samples", "12 samples".
  std::string samples = std::to_string(report.sampleCount) + (report.sampleCount == 1 ? " sample" : " samples");
  if (!report.companionPath.empty()) samples += " in " + printableText(report.companionPath);
  std::printf("%s: format version %d, %d PCM voices, %s\n", name.c_str(), report.formatVersion,
              report.pcmVoiceCount, samples.c_str());
  std::printf("%s: %d ticks, %.2f s, %s\n", name.c_str(), report.songTicks, report.songTicks / kTicksPerSecond,
              endingDescription(report.ending));
}

}  // namespace

SongOutcome showSongInfo(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseNameOrSkip(programName, file);
  if (!baseName) return SongOutcome::skipped;
  // The empty label draws no progress bar; the returned text is the error, and it is empty on
  // success.
  const std::string error = measureSong(songFileFor(file), songRenderOptions(line, ""));
  if (line.infoAsJson) {
    std::puts(jsonText(songInfoJson(file, line, error)).c_str());
    std::fflush(stdout);
  } else if (error.empty()) {
    printSongInfoLines(file, line);
  }
  if (!error.empty()) {
    printFailure(programName, error);
    return SongOutcome::failed;
  }
  return SongOutcome::done;
}
