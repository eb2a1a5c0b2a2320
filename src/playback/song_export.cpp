#include "playback/song_export.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/player_config.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "playback/song_settings.h"
#include "playback/wav_export.h"

namespace {

constexpr int kHeadStartTicks = 60;
// The playback timer sizes each render step to take about 75 % of 15 ms.
constexpr double kRenderBudgetMicroseconds = 15000.0;
constexpr double kRenderBudgetShare = 0.75;
// Frame bytes cleared before a song and past the rendered end after each step.
constexpr std::size_t kClearedBeforeSong = 88200;
constexpr std::size_t kClearedPastEnd = 65536;

int tickCount = 0;
std::string exportedTitle;

std::string lowerCaseEnding(const std::string& name, std::size_t length) {
  std::string ending = name.substr(name.size() - std::min(name.size(), length));
  for (char& character : ending) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return ending;
}

// The first step gives playback its head start; later steps are sized from the last tick's time.
int ticksOfNextStep(int renderState, const ExportOptions& options) {
  if (options.ticksPerStep > 0) return options.ticksPerStep;
  if (renderState == 0) return kHeadStartTicks;
  return static_cast<int>(kRenderBudgetMicroseconds / renderState * kRenderBudgetShare) + 1;
}

void clearPastRenderedEnd(std::int64_t renderedEnd) {
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(renderedEnd) + kClearedPastEnd, kOutputImageBytes);
  std::memset(output_image() + renderedEnd, 0, end - static_cast<std::size_t>(renderedEnd));
}

// Renders the loaded song to its end; returns the rendered end of the image.
std::int64_t renderWholeSong(const ExportOptions& options) {
  int renderState = request(ticksOfNextStep(0, options), tickCount, "");
  writeWavHeader();
  std::int64_t renderedEnd = renderedEndOfTicks(tickCount);
  clearPastRenderedEnd(renderedEnd);
  while (renderState > 0) {
    if (options.progress) options.progress(tickCount, songSettings.endTick);
    renderState = request(ticksOfNextStep(renderState, options), tickCount, "");
    renderedEnd = renderedEndOfTicks(tickCount);
    clearPastRenderedEnd(renderedEnd);
  }
  if (options.progress) options.progress(tickCount, songSettings.endTick);
  return renderedEnd;
}

std::string renderAndExport(const std::string& baseName, const std::string& wavPath, const ExportOptions& options) {
  std::memset(sound_driver.frames, 0, sizeof sound_driver.frames);
  adpcm_build_tables();
  std::memset(output_image() + kWavHeaderBytes, 0, kClearedBeforeSong);
  tickCount = 0;
  clearErrorText();
  request(kLoadRequest, tickCount, baseName + ".zu");
  if (!errorTextIsEmpty()) return std::string(errorText());
  exportedTitle = sound_driver.song.title;
  if (std::string error = loadSongSettings(baseName, sound_driver.song.pcm_voice_count, playerSettings.loopCount);
      !error.empty()) {
    return error;
  }
  const std::int64_t renderedEnd = renderWholeSong(options);
  request(kReleaseRequest, tickCount, "");
  finishWavHeader(renderedEnd);
  return exportWav(wavPath, renderedEnd);
}

}  // namespace

std::optional<std::string> songBaseName(const std::string& fileName) {
  if (lowerCaseEnding(fileName, 3) == ".zu") return fileName.substr(0, fileName.size() - 3);
  const std::string ending = lowerCaseEnding(fileName, 4);
  if (ending == ".wav" || ending == ".txt") return fileName.substr(0, fileName.size() - 4);
  return std::nullopt;
}

std::string exportSong(const std::string& baseName, const std::string& wavPath, const ExportOptions& options) {
  psg_build_tables();
  const std::string error = renderAndExport(baseName, wavPath, options);
  request(kReleaseRequest, tickCount, "");
  releaseScratchBlocks();
  return error;
}

int lastExportTicks() { return tickCount; }

const std::string& lastExportTitle() { return exportedTitle; }
