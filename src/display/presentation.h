#pragma once
// Keeping the text screen in step with what is heard, and the colours and size it is shown
// in. The frame update works on the screen image from plain numbers; stretching the image
// into a window is the window's business.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/display_frame.h"

// What the frame update reads of playback.
struct HeardPlayback {
  const std::uint8_t* output_image;  // the whole song: a 44-byte WAV header, then 44100 Hz frames
  std::size_t output_image_bytes;
  int frame_bytes;                   // 4: 16-bit stereo; 2: 16-bit mono
  std::int64_t play_position;        // byte offset of the next frame to hand to the device
  std::int64_t last_fill_clock;      // clock (ms) at the last device buffer fill; -1: data ran out
  std::int64_t clock;                // the process clock now (ms)
  int display_fix;                   // 0..6: shows the state (fix - 3) tenths of a second later
  int tick_count;                    // ticks rendered so far
  const DisplayFrame* frames;        // one per rendered tick
};

// The device plays two buffers of this many frames in turn; the frame being heard lies about
// one buffer behind the next frame handed over.
inline constexpr int kDeviceBufferFrames = 8192;

// The byte offset in the output image of the frame to show: the next frame to hand over,
// plus the time since the last buffer fill and the display fix, less one device buffer;
// never before the first frame.
std::int64_t heard_position(const HeardPlayback& playback);

// The tick whose frames start at or before `position`, but never past the last rendered one
// (tick_count - 1; -1 when nothing has been rendered).
int displayed_tick(std::int64_t position, int tick_count, int frame_bytes);

// The waveform view in text rows 0-1, columns 22-78: every second frame from `position` on,
// as a bar up or down from pixel row 16. Bytes past the image read as silence.
void draw_waveform(const HeardPlayback& playback, std::int64_t position);

// One frame update: the waveform view at the heard position, and the channel rows and the
// elapsed time of the tick shown there. Returns that tick; while none has been rendered it
// returns -1 and leaves the channel rows and the time as they are.
int update_frame(const HeardPlayback& playback);

// ---- Presentation ----

inline constexpr int kColourSchemes = 3;  // 0 white on blue, 1 white on grey, 2 green on grey

// The "Col" button's step: 0, 1, 2, 0, ...
int next_scheme(int scheme);

// Gives every pixel of the screen the scheme's foreground colour when it counts as
// foreground (green byte 128 or more), else its background colour. The scheme is taken
// modulo 3.
void recolour(int scheme);

// Where the image goes in a display area of width x height pixels: a size within 2i pixels
// of i halves of the image's size (256i x 192i, i = 1..40) snaps to it; scale is the last i
// that snapped (2 when none did). The image is stretched over (0, 0)-(width, height).
struct PresentedArea {
  int width;
  int height;
  int scale;
};
PresentedArea presented_area(int width, int height);

// "OK" when the song rendered to its end (render state 0), "OK--" in every other state.
std::string_view status_text(int render_state);
