#pragma once
// Where the dialog's controls go in the desktop window, in window pixels. Dialog units are
// scaled by the desktop's display scale (HiDPI) and by how far the user has resized the
// window from its opening size, so that every control keeps its place.

#include <optional>

#include "app/player_dialog.h"

struct PixelSize {
  int width;
  int height;
};

struct PixelRect {
  int x;
  int y;
  int width;
  int height;
};

// Window pixels per dialog unit.
struct UnitScale {
  double across;
  double down;
};

// The desktop's display scale for its DPI: 96 dpi is 1; rounded to the nearest quarter so that
// a screen a few dpi off 96 opens the window at its designed size; never below 1.
double displayScaleForDpi(float dpi);

// The window's opening size: the dialog at kPixelsPerUnitAcross/Down times the display scale
// (613 x 630 at scale 1).
PixelSize openingWindowSize(double displayScale);

// Pixels per dialog unit in a window now `current` in size that opened at `opening`.
UnitScale unitScaleFor(PixelSize current, PixelSize opening, double displayScale);

// A control's place in window pixels; its edges are rounded, so that neighbours meet.
PixelRect controlRect(const DialogControl& control, UnitScale scale);

// Where the status text starts: just right of the display area, level with its top.
PixelRect statusTextRect(const PixelRect& displayArea, UnitScale scale);

// A click on a channel's row of the text screen; with Shift held it solos the channel.
struct ChannelClick {
  int row;  // 0..19
  bool solo;
};

// The channel whose row of the text screen lies `down` pixels below the top of the screen's
// image, `imageHeight` pixels tall: 0..19 in the screen's row order; nothing off those rows.
std::optional<int> channelRowAt(float down, float imageHeight);

// The UI font's size in pixels: 9 point at 96 dpi (a dialog unit down is an eighth of it),
// times the display scale.
float uiFontPixels(double displayScale);
