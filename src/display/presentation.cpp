/*
 * Turns playback timing into the text screen's contents. heard_position estimates which output
 * byte is being heard, and displayed_tick maps that byte to a rendered tick. update_frame then
 * draws the waveform at that byte, followed by the stored channel rows and the elapsed time of
 * that tick. The remaining functions handle presentation: stepping and applying colour schemes to
 * the screen's pixels, snapping a display area to whole halves of the image size, and choosing the
 * render-status text.
 */
#include "display/presentation.h"

#include <algorithm>
#include <cstdlib>

#include "display/text_screen.h"

namespace {

// The output image the view reads.
constexpr std::int64_t kFirstFrameByte = kWavHeaderBytes;
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr int kNeutralFix = 3;
constexpr double kFixStepsPerSecond = 10.0;

// The waveform view.
constexpr int kWaveformColumn = 22;
constexpr int kWaveformColumns = 57;  // text columns 22-78
constexpr int kWaveformLeft = 148;    // pixel column of the first sample
constexpr int kWaveformWidth = 342;
constexpr int kWaveformAxis = 16;     // pixel row where every bar starts
constexpr int kWaveformScale = 16;    // a full-scale sample reaches 16 pixels
constexpr int kSampleRange = 32768;
constexpr std::uint8_t kWaveformLit = 247;

// The three schemes as (blue, green, red): background, then foreground.
constexpr std::uint8_t kSchemeColours[kColourSchemes][2][3] = {
    {{247, 32, 32}, {247, 247, 247}},
    {{32, 32, 32}, {247, 247, 247}},
    {{32, 32, 32}, {32, 247, 32}},
};

// The image's size and the largest multiple of its half that a display area snaps to.
constexpr int kHalfImageWidth = kScreenWidth / 2;
constexpr int kHalfImageHeight = kScreenHeight / 2;
constexpr int kLargestSnap = 40;
constexpr int kSnapTolerancePerStep = 2;
constexpr int kUnsnappedScale = 2;

constexpr std::string_view kStatusRendered = "OK";
constexpr std::string_view kStatusRendering = "OK--";

// The signed 16-bit little-endian sample at `offset`, or silence outside the image.
int sample_at(const HeardPlayback& playback, std::int64_t offset) {
  if (offset < 0 || offset + 2 > static_cast<std::int64_t>(playback.output_image_bytes)) return 0;
  const std::uint8_t* bytes = playback.output_image + offset;
  // The int16_t cast sign-extends the little-endian pair: bytes 0x00, 0x80 give -32768, and bytes
  // 0xFF, 0x7F give 32767.
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

void light_waveform_pixel(int x, int y) {
  // Sets every byte of the pixel to 247, so recolour later counts a lit pixel as foreground.
  std::fill_n(text_screen.pixels + y * kScreenRowBytes + x * kScreenPixelBytes, kScreenPixelBytes, kWaveformLit);
}

}  // namespace

std::int64_t heard_position(const HeardPlayback& playback) {
  // A last_fill_clock of -1 leaves no fill time to advance from, so elapsed counts as 0.
  const std::int64_t elapsed = playback.last_fill_clock < 0 ? 0 : playback.clock - playback.last_fill_clock;
  const double frames = static_cast<double>(elapsed) * kOutputRate / kMillisecondsPerSecond +
                        (playback.display_fix - kNeutralFix) / kFixStepsPerSecond * kOutputRate;
  // At 44100 Hz stereo, with fix 3 and 100 ms after the fill, this is 4410 frames or 17640 bytes
  // ahead, less 8192 * 4 = 32768 bytes, so 15128 bytes before play_position. Fix 5 would add
  // another 8820 frames.
  const std::int64_t position = playback.play_position + playback.frame_bytes * static_cast<std::int64_t>(frames) -
                                std::int64_t{kDeviceBufferFrames} * playback.frame_bytes;
  return std::max(position, kFirstFrameByte);
}

int displayed_tick(std::int64_t position, int tick_count, int frame_bytes) {
  // Truncates toward zero; with no ticks, tick_count - 1 is -1, which update_frame treats as
  // nothing to show.
  const int tick = static_cast<int>(static_cast<double>(position - kFirstFrameByte) * kTicksPerSecond /
                                    kOutputRate / frame_bytes);
  return std::min(tick, tick_count - 1);
}

void draw_waveform(const HeardPlayback& playback, std::int64_t position) {
  const std::string blank(kWaveformColumns, ' ');
  put_text(kWaveformColumn, 0, blank);
  put_text(kWaveformColumn, 1, blank);
  const bool stereo = playback.frame_bytes == 4;
  for (int x = 0; x < kWaveformWidth; ++x) {
    // The two-frame step covers 684 frames across the 342 pixel columns; a stereo frame averages
    // its left and right samples.
    const std::int64_t frame = position + 2 * playback.frame_bytes * x;  // every second frame
    const int sample = stereo ? (sample_at(playback, frame) + sample_at(playback, frame + 2)) / 2 : sample_at(playback, frame);
    // Integer division truncates: a sample of 16384 gives 8 pixels, any sample under 2048 gives 0
    // and lights nothing, and -32768 reaches 16 pixels down.
    const int height = sample * kWaveformScale / kSampleRange;
    // Up from row 16 for a positive sample (rows 16 .. 17 - v), down for a negative one.
    for (int step = 0; step < std::abs(height); ++step) {
      light_waveform_pixel(kWaveformLeft + x, height > 0 ? kWaveformAxis - step : kWaveformAxis + step);
    }
  }
}

int update_frame(const HeardPlayback& playback) {
  const std::int64_t position = heard_position(playback);
  // The waveform is drawn before the tick check, so it keeps moving even before any tick is
  // rendered.
  draw_waveform(playback, position);
  const int tick = displayed_tick(position, playback.tick_count, playback.frame_bytes);
  if (tick < 0) return -1;
  draw_channel_rows(playback.frames[tick]);
  draw_elapsed_time(tick);
  return tick;
}

int next_scheme(int scheme) { return (scheme + 1) % kColourSchemes; }

void recolour(int scheme) {
  // The double modulo keeps a negative scheme in range: -1 gives ((-1 % 3) + 3) % 3 = 2.
  const auto& colours = kSchemeColours[((scheme % kColourSchemes) + kColourSchemes) % kColourSchemes];
  for (std::size_t offset = 0; offset < kScreenBytes; offset += kScreenPixelBytes) {
    std::uint8_t* pixel = text_screen.pixels + offset;
    // pixel[1] is the green byte of the blue, green, red order, and it alone decides between the
    // two colours.
    const bool foreground = pixel[1] >= kForegroundGreen;
    std::copy_n(colours[foreground ? 1 : 0], kScreenPixelBytes, pixel);
  }
}

PresentedArea presented_area(int width, int height) {
  PresentedArea area{width, height, kUnsnappedScale};
  for (int step = 1; step <= kLargestSnap; ++step) {
    // Step i compares against i halves of the image with a tolerance of 2i, so a width of 770 is
    // within 6 of 768 at step 3 and snaps there. Width and height snap separately, so scale ends
    // as the largest step at which either one snapped.
    if (std::abs(area.width - kHalfImageWidth * step) <= kSnapTolerancePerStep * step) {
      area.width = kHalfImageWidth * step;
      area.scale = step;
    }
    if (std::abs(area.height - kHalfImageHeight * step) <= kSnapTolerancePerStep * step) {
      area.height = kHalfImageHeight * step;
      area.scale = step;
    }
  }
  return area;
}

std::string_view status_text(int render_state) { return render_state == 0 ? kStatusRendered : kStatusRendering; }
