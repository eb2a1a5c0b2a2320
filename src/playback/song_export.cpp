#include "playback/song_export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/common.h"
#include "display/text_screen.h"
#include "platform/file_system.h"
#include "platform/large_pages.h"
#include "playback/render_slices.h"
#include "playback/wav_export.h"

namespace {

constexpr std::string_view kOutputIsAnInputMessage = "入力ファイルには書き込めません";

int tickCount = 0;
SongReport report;

std::string lowerCaseEnding(const std::string& name, std::size_t length) {
  std::string ending = name.substr(name.size() - std::min(name.size(), length));
  for (char& character : ending) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return ending;
}

// The first step gives playback its head start; later steps are sized from the last tick's
// time. No step goes past the tick limit.
int ticksOfNextStep(int renderState, const ExportOptions& options) {
  int ticks = kHeadStartTicks;
  if (options.ticksPerStep > 0) ticks = options.ticksPerStep;
  else if (renderState > 0) ticks = ticksOfNextSlice(renderState);
  return options.tickLimit > 0 ? std::min(ticks, options.tickLimit - tickCount) : ticks;
}

bool renderingGoesOn(int renderState, const ExportOptions& options) {
  return renderState > 0 && (options.tickLimit <= 0 || tickCount < options.tickLimit);
}

void reportProgress(const ExportOptions& options) {
  if (options.progress) options.progress(tickCount, report.songTicks);
}

// Renders the loaded song to its end or the tick limit; returns the rendered end of the image.
// Nothing reads the image while the song renders, so the silence past the rendered end is
// cleared once, when the rendering stops. The image, written once from its start on, takes
// large pages where the system offers them: a whole song then costs far fewer page faults.
// (The player's window leaves it alone: a page fault that waits for the system to gather a
// large page would delay the sound.) The frames rendered so far are final: after every step
// they go ahead into `wav`, when there is one, and a failure to write them ends the rendering
// with its text in `writeError`.
std::int64_t renderLoadedSong(const ExportOptions& options, FileWriter* wav, std::string& writeError) {
  preferLargePages(output_image(), kOutputImageBytes);
  int renderState = request(ticksOfNextStep(0, options), tickCount, "");
  writeWavHeader();
  while (renderingGoesOn(renderState, options)) {
    reportProgress(options);
    if (wav != nullptr) {
      writeError = wav->writeAhead(output_image(), static_cast<std::size_t>(renderedEndOfTicks(tickCount)));
      if (!writeError.empty()) break;
    }
    renderState = request(ticksOfNextStep(renderState, options), tickCount, "");
  }
  const std::int64_t renderedEnd = renderedEndOfTicks(tickCount);
  clearPastRenderedEnd(renderedEnd);
  reportProgress(options);
  report.renderedTicks = tickCount;
  return renderedEnd;
}

// What the song's header told, as far as the load read it.
void reportHeader(const LoadedSong& song, bool loaded) {
  if (!song.header_read) return;
  report.headerRead = true;
  report.formatVersion = song.format_version;
  report.pcmVoiceCount = song.pcm_voice_count;
  report.sampleCount = song.sample_count;
  report.title = song.title;
  if (!song.companion_path.empty()) {
    const std::optional<std::string> found = findFileIgnoringCase(song.companion_path);
    report.companionPath = found.value_or(song.companion_path);
    report.companionFound = found.has_value() && (loaded || song.sample_image != nullptr);
  }
  report.missingSampleBlocks = song.missing_sample_blocks;
}

// True when every frame from the start of the image to `renderedEnd` is zero.
bool renderedFramesAreSilent(std::int64_t renderedEnd) {
  const std::uint8_t* image = output_image();
  return std::all_of(image + kWavHeaderBytes, image + renderedEnd, [](std::uint8_t byte) { return byte == 0; });
}

std::string loadSong(const std::string& songFile, std::int32_t masterVolume) {
  psg_build_tables();
  clear_display_frames();
  adpcm_build_tables();
  clearOutputImageStart();
  tickCount = 0;
  clearErrorText();
  loadAndShowSong(songFile, masterVolume);
  return std::string(errorText());
}

// Loads the song and its settings and finds its length by interpreting it alone.
std::string loadAndMeasure(const std::string& songFile, const ExportOptions& options) {
  report = SongReport{};
  const PlaybackSettings& playback = options.playbackSettings;
  const std::string loadError = loadSong(songFile, playback.masterVolume);
  const LoadedSong& song = sound_driver.song;
  reportHeader(song, loadError.empty());
  if (!loadError.empty()) return loadError;
  const std::string baseName = songBaseName(songFile).value_or(songFile);
  report.songPath = findFileIgnoringCase(song.path).value_or(song.path);
  report.settingsPath = findFileIgnoringCase(baseName + ".txt").value_or("");
  if (std::string error = loadSongSettings(baseName, song.pcm_voice_count, playback.loopCount); !error.empty()) {
    return error;
  }
  applySongSettingOverrides(options.overrides);
  report.settings = songSettings;
  sound_driver.values = songRenderValues(playback, songSettings);
  sound_driver.values.mutes_hold = true;  // a file's render keeps its muted channels to the end
  report.songTicks = interpret_to_end();
  report.ending = sound_driver.ending;
  return {};
}

// Measures the song, then loads it again, ready to render from its start. The driver's
// values, set before the first load's interpretation, stay for the second.
std::string loadMeasureAndReload(const std::string& songFile, const ExportOptions& options) {
  if (std::string error = loadAndMeasure(songFile, options); !error.empty()) return error;
  releaseScratchBlocks();  // the settings are read; the song is read again
  return loadSong(songFile, options.playbackSettings.masterVolume);
}

// The WAV file takes the frames as they are rendered; a silent render that is to write no file
// drops it unfinished.
std::string renderAndExport(const std::string& songFile, const std::string& wavPath, const ExportOptions& options) {
  if (std::string error = loadMeasureAndReload(songFile, options); !error.empty()) return error;
  if (std::string error = outputOverwritingAnInput(wavPath); !error.empty()) return error;
  FileWriter wav(wavPath);
  std::string writeError;
  const std::int64_t renderedEnd = renderLoadedSong(options, &wav, writeError);
  if (!writeError.empty()) return writeError;
  report.silent = renderedFramesAreSilent(renderedEnd);
  if (report.silent && options.skipSilentOutput) return {};
  finishWavHeader(renderedEnd);
  return wav.finish(output_image(), static_cast<std::size_t>(renderedEnd), kWavHeaderBytes);
}

std::string renderOnly(const std::string& songFile, const ExportOptions& options) {
  if (std::string error = loadMeasureAndReload(songFile, options); !error.empty()) return error;
  std::string noWriteError;
  renderLoadedSong(options, nullptr, noWriteError);
  return {};
}

// Releases the driver and the scratch memory after a load and render; passes its error text on.
std::string releasingAfterwards(const std::string& error) {
  request(kReleaseRequest, tickCount, "");
  releaseScratchBlocks();
  return error;
}

}  // namespace

std::optional<std::string> songBaseName(const std::string& fileName) {
  if (lowerCaseEnding(fileName, 3) == ".zu") return fileName.substr(0, fileName.size() - 3);
  const std::string ending = lowerCaseEnding(fileName, 4);
  if (ending == ".wav" || ending == ".txt") return fileName.substr(0, fileName.size() - 4);
  return std::nullopt;
}

std::string songFileFor(const std::string& fileName) {
  if (lowerCaseEnding(fileName, 3) == ".zu") return fileName;
  return songBaseName(fileName).value_or(fileName) + ".zu";
}

std::string exportSong(const std::string& songFile, const std::string& wavPath, const ExportOptions& options) {
  return releasingAfterwards(renderAndExport(songFile, wavPath, options));
}

std::string measureSong(const std::string& songFile, const ExportOptions& options) {
  return releasingAfterwards(loadAndMeasure(songFile, options));
}

std::string renderSong(const std::string& songFile, const ExportOptions& options) {
  return releasingAfterwards(renderOnly(songFile, options));
}

const SongReport& lastSongReport() { return report; }

void loadAndShowSong(const std::string& songFile, std::int32_t masterVolume) {
  init_screen(masterVolume);
  draw_song_name(short_song_name(songFile));
  int tick = 0;  // a load leaves the tick alone
  request(kLoadRequest, tick, songFile);
  if (sound_driver.song.header_read) draw_title(sound_driver.song.title_bytes);
}

std::string outputOverwritingAnInput(const std::string& outputPath) {
  if (outputPath == kStandardOutputName) return {};
  const std::pair<const std::string*, const char*> inputs[] = {
      {&report.songPath, "the song"},
      {&report.companionPath, "the song's companion file"},
      {&report.settingsPath, "the song's settings file"},
  };
  for (const auto& [path, what] : inputs) {
    if (path->empty()) continue;
    const std::optional<bool> same = isSameFile(outputPath, *path);
    // An output that might be an input is not written.
    if (!same) return fileFailureText(outputPath, kCannotCreateFile, systemErrorText(errno));
    if (*same) {
      return outputPath + ": is " + what + " " + *path + "; choose another output : " +
             std::string(kOutputIsAnInputMessage);
    }
  }
  return {};
}

