/*
 * Pure conversions between the dialog's own units and window pixels. A DPI becomes a display scale
 * in quarter steps; the opening window size and the pixels per unit both grow with that scale, and
 * unitScaleFor also stretches them by the ratio of the current to the opening window size, so
 * controlRect and statusTextRect keep places in proportion through any resize. channelRowAt goes
 * the other way, from a height in the text screen's image to a channel.
 */
#include "platform/desktop_layout.h"

#include "display/text_screen.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStandardDpi = 96.0;
constexpr double kDisplayScaleSteps = 4.0;  // display scales go in quarters
// Dialog units are an eighth of the dialog font's height.
constexpr double kUnitsPerFontHeight = 8.0;
// The status text's gap from the display area and its size, in dialog units.
constexpr int kStatusGapUnits = 3;
constexpr int kStatusWidthUnits = 30;
constexpr int kStatusHeightUnits = 10;

int roundedPixels(double pixels) { return static_cast<int>(std::lround(pixels)); }

}  // namespace

double displayScaleForDpi(float dpi) {
  // For example 144 dpi gives 144 / 96 * 4 = 6 quarters, so 1.5; 100 dpi gives 4.17, rounded to 4,
  // so 1.0; 72 dpi gives 0.75, which the next line lifts to 1.
  const double quarters = std::round(dpi / kStandardDpi * kDisplayScaleSteps) / kDisplayScaleSteps;
  return std::max(1.0, quarters);
}

PixelSize openingWindowSize(double displayScale) {
  return {roundedPixels(kDialogWidthUnits * kPixelsPerUnitAcross * displayScale),
          roundedPixels(kDialogHeightUnits * kPixelsPerUnitDown * displayScale)};
}

UnitScale unitScaleFor(PixelSize current, PixelSize opening, double displayScale) {
  return {kPixelsPerUnitAcross * displayScale * current.width / opening.width,
          kPixelsPerUnitDown * displayScale * current.height / opening.height};
}

PixelRect controlRect(const DialogControl& control, UnitScale scale) {
  const int left = roundedPixels(control.x * scale.across);
  const int top = roundedPixels(control.y * scale.down);
  // Each edge is rounded, not the width: x 10 and width 5 at 1.5 pixels a unit give left 15 and
  // right round(22.5) = 23, a width of 8, and a neighbour starting at unit 15 also starts at pixel
  // 23.
  const int right = roundedPixels((control.x + control.width) * scale.across);
  const int bottom = roundedPixels((control.y + control.height) * scale.down);
  return {left, top, right - left, bottom - top};
}

PixelRect statusTextRect(const PixelRect& displayArea, UnitScale scale) {
  return {displayArea.x + displayArea.width + roundedPixels(kStatusGapUnits * scale.across), displayArea.y,
          roundedPixels(kStatusWidthUnits * scale.across), roundedPixels(kStatusHeightUnits * scale.down)};
}

float uiFontPixels(double displayScale) {
  return static_cast<float>(kUnitsPerFontHeight * kPixelsPerUnitDown * displayScale);
}

std::optional<int> channelRowAt(float down, float imageHeight) {
  if (imageHeight <= 0 || down < 0 || down >= imageHeight) return std::nullopt;
  const int textRow = static_cast<int>(down * kTextRows / imageHeight);
  const int channel = textRow - kFirstChannelTextRow;
  if (channel < 0 || channel >= kDisplayRows) return std::nullopt;
  return channel;
}
