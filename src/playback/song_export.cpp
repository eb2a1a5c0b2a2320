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

// The first step gives playback its head start; later steps are sized from the last tick's
// time. No step goes past the tick limit.
int ticksOfNextStep(int renderState, const ExportOptions& options) {
  int ticks = kHeadStartTicks;
  if (options.ticksPerStep > 0) ticks = options.ticksPerStep;
  else if (renderState > 0) ticks = static_cast<int>(kRenderBudgetMicroseconds / renderState * kRenderBudgetShare) + 1;
  return options.tickLimit > 0 ? std::min(ticks, options.tickLimit - tickCount) : ticks;
}

bool renderingGoesOn(int renderState, const ExportOptions& options) {
  return renderState > 0 && (options.tickLimit <= 0 || tickCount < options.tickLimit);
}

void clearPastRenderedEnd(std::int64_t renderedEnd) {
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(renderedEnd) + kClearedPastEnd, kOutputImageBytes);
  std::memset(output_image() + renderedEnd, 0, end - static_cast<std::size_t>(renderedEnd));
}

// Renders the loaded song to its end or the tick limit; returns the rendered end of the image.
std::int64_t renderLoadedSong(const ExportOptions& options) {
  int renderState = request(ticksOfNextStep(0, options), tickCount, "");
  writeWavHeader();
  std::int64_t renderedEnd = renderedEndOfTicks(tickCount);
  clearPastRenderedEnd(renderedEnd);
  while (renderingGoesOn(renderState, options)) {
    if (options.progress) options.progress(tickCount, songSettings.endTick);
    renderState = request(ticksOfNextStep(renderState, options), tickCount, "");
    renderedEnd = renderedEndOfTicks(tickCount);
    clearPastRenderedEnd(renderedEnd);
  }
  if (options.progress) options.progress(tickCount, songSettings.endTick);
  return renderedEnd;
}

// Loads and renders the song; `renderedEnd` receives the rendered end of the image. The
// caller releases the driver afterwards, on success and on failure alike.
std::string loadAndRender(const std::string& baseName, const ExportOptions& options, std::int64_t& renderedEnd) {
  psg_build_tables();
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
  renderedEnd = renderLoadedSong(options);
  return {};
}

std::string renderAndExport(const std::string& baseName, const std::string& wavPath, const ExportOptions& options) {
  std::int64_t renderedEnd = 0;
  if (std::string error = loadAndRender(baseName, options, renderedEnd); !error.empty()) return error;
  finishWavHeader(renderedEnd);
  return exportWav(wavPath, renderedEnd);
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

std::string exportSong(const std::string& baseName, const std::string& wavPath, const ExportOptions& options) {
  return releasingAfterwards(renderAndExport(baseName, wavPath, options));
}

std::string renderSong(const std::string& baseName, const ExportOptions& options) {
  std::int64_t renderedEnd = 0;
  return releasingAfterwards(loadAndRender(baseName, options, renderedEnd));
}

int lastExportTicks() { return tickCount; }

const std::string& lastExportTitle() { return exportedTitle; }
