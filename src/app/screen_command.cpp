#include "app/screen_command.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/player_config.h"
#include "app/song_messages.h"
#include "common/common.h"
#include "display/presentation.h"
#include "display/text_screen.h"
#include "driver/sound_driver.h"
#include "platform/png_image.h"
#include "platform/text_encoding.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

// The song is rendered this many ticks past the moment, the head start that Play renders
// before the device starts, so that the waveform view there reads rendered sound.
constexpr int kRenderAheadTicks = 60;

constexpr std::string_view kCannotEncodeMessage = "PNG画像を作成できませんでした : could not encode the PNG picture";

// The moment as playback would have it: the device has just been handed the data up to the
// moment, so the next frame to hand over lies one device buffer past the frame at the moment,
// and the last buffer fill is now (no time has passed since). The heard-position estimate
// then lands on the frame at the moment, shifted by the display fix as on the player's screen.
HeardPlayback playbackAtMoment(double seconds) {
  const std::int64_t momentFrame = static_cast<std::int64_t>(seconds * kOutputRate);
  HeardPlayback playback{};
  playback.output_image = output_image();
  playback.output_image_bytes = kOutputImageBytes;
  playback.frame_bytes = kOutputFrameBytes;
  playback.play_position = kWavHeaderBytes + (momentFrame + kDeviceBufferFrames) * kOutputFrameBytes;
  playback.last_fill_clock = 0;
  playback.clock = 0;
  playback.display_fix = playerSettings.displayFix;
  playback.tick_count = lastSongReport().renderedTicks;
  playback.frames = sound_driver.frames;
  return playback;
}

// The screen image as red, green, blue bytes.
std::vector<std::uint8_t> screenAsRgb() {
  std::vector<std::uint8_t> rgb(kScreenBytes);
  for (std::size_t offset = 0; offset < kScreenBytes; offset += kScreenPixelBytes) {
    std::reverse_copy(text_screen.pixels + offset, text_screen.pixels + offset + kScreenPixelBytes, rgb.begin() + offset);
  }
  return rgb;
}

std::string writePicture(const std::string& pngPath) {
  const std::vector<std::uint8_t> png = encodePng(kScreenWidth, kScreenHeight, screenAsRgb().data());
  if (png.empty()) return std::string(kCannotEncodeMessage);
  return writeWholeFile(pngPath, png.data(), png.size());
}

}  // namespace

bool writeScreenPicture(const std::string& programName, const CommandLine& line) {
  const std::string& file = line.files.front();
  const std::optional<std::string> baseName = songBaseName(file);
  if (!baseName) {
    printFailure(programName, file + ": not a .zu, .wav or .txt file");
    return false;
  }
  double seconds = std::min(*line.atSeconds, static_cast<double>(kCapacitySeconds));
  ExportOptions options;
  options.playbackSettings = playerSettings;
  options.overrides = songSettingOverridesOf(line);
  options.tickLimit = static_cast<int>(seconds * kTicksPerSecond) + kRenderAheadTicks;
  std::string error = renderSong(songFileFor(file), options);
  const SongReport& report = lastSongReport();
  const double songSeconds = report.songTicks / kTicksPerSecond;
  if (error.empty() && seconds > songSeconds) {
    std::fprintf(stderr, "%s: warning: the song ends at %.1f s, before %.1f s; the picture shows its last moment\n",
                 printableText(file).c_str(), songSeconds, *line.atSeconds);
    seconds = songSeconds;
  }
  int shownTick = -1;
  const std::string pngPath = outputFileFor(line, *baseName, ".png");
  if (error.empty()) error = outputOverwritingAnInput(pngPath);
  if (error.empty()) {
    shownTick = update_frame(playbackAtMoment(seconds));
    recolour(line.colorScheme.value_or(playerSettings.displayColor));
    error = writePicture(pngPath);
  }
  printSongReport(stdout, file, line);
  if (!error.empty()) {
    printFailure(programName, error);
    return false;
  }
  std::printf("%s: wrote %s (the screen at %s, tick %d)\n", printableText(file).c_str(), printableText(pngPath).c_str(),
              elapsed_time_text(std::max(shownTick, 0)).c_str(), shownTick);
  return true;
}
