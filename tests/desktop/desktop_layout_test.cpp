/*
 * Checks the desktop dialog's geometry: the display scale for a screen's dpi, the window size the
 * dialog opens at, and where controls and the status text land as the window is resized. It also
 * checks the UI font size and which channel row lies under a point on the screen image. Control
 * rectangles come from dialog-unit positions through a UnitScale that unitScaleFor builds from the
 * current window, the opening window and the display scale.
 */
#include "platform/desktop_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Dereferences find_if's result, so dialogControls() must contain a display area.
const DialogControl& displayAreaControl() {
  const std::vector<DialogControl>& controls = dialogControls();
  return *std::find_if(controls.begin(), controls.end(),
                       [](const DialogControl& c) { return c.kind == ControlKind::displayArea; });
}

TEST(DisplayScaleForDpi, RoundsToQuartersAndNeverGoesBelowOne) {
  const struct {
    float dpi;
    double scale;
  } cases[] = {{96, 1.0}, {100, 1.0}, {72, 1.0}, {0, 1.0}, {120, 1.25}, {144, 1.5}, {192, 2.0}, {288, 3.0}};
  // 120 dpi is 1.25 times 96. 100 dpi, about 1.04 times, rounds to the quarter 1.0, and 72 or 0
  // dpi are raised to 1.0.
  for (const auto& c : cases) EXPECT_EQ(displayScaleForDpi(c.dpi), c.scale) << c.dpi << " dpi";
}

TEST(OpeningWindowSize, IsTheDialogAtItsUnitSizeTimesTheDisplayScale) {
  const struct {
    double scale;
    int width, height;
  } cases[] = {{1.0, 613, 630}, {1.5, 920, 945}, {2.0, 1227, 1260}};
  for (const auto& c : cases) {
    const PixelSize size = openingWindowSize(c.scale);
    EXPECT_EQ(size.width, c.width) << c.scale;
    EXPECT_EQ(size.height, c.height) << c.scale;
  }
}

TEST(ControlRect, TheDisplayAreaOpensAtTheScreenImagesSizeAndGrowsWithTheWindow) {
  const PixelSize opening = openingWindowSize(1.0);
  const struct {
    PixelSize window;
    double displayScale;
    PixelRect displayArea;
  } cases[] = {
      {opening, 1.0, {35, 146, 512, 384}},
      {{opening.width * 2, opening.height * 2}, 1.0, {70, 291, 1024, 768}},
      {openingWindowSize(2.0), 2.0, {70, 291, 1024, 768}},
      {{opening.width, opening.height * 2}, 1.0, {35, 291, 512, 768}},
  };
  // Each axis scales on its own. Doubling only the height moves the area from y 146 to 291 and its
  // height from 384 to 768, while x and width stay put. Opening at scale 2.0 gives the same
  // rectangle as doubling a scale-1.0 window.
  for (const auto& c : cases) {
    const PixelRect area = controlRect(displayAreaControl(), unitScaleFor(c.window, openingWindowSize(c.displayScale),
                                                                          c.displayScale));
    EXPECT_EQ(area.x, c.displayArea.x) << c.window.width << " x " << c.window.height;
    EXPECT_EQ(area.y, c.displayArea.y) << c.window.width << " x " << c.window.height;
    EXPECT_EQ(area.width, c.displayArea.width) << c.window.width << " x " << c.window.height;
    EXPECT_EQ(area.height, c.displayArea.height) << c.window.width << " x " << c.window.height;
  }
}

TEST(ControlRect, NeighboursShareTheirRoundedEdge) {
  const UnitScale scale = unitScaleFor({700, 700}, openingWindowSize(1.0), 1.0);
  // Left spans units 10 to 17 across and 10 to 15 down, which is where right begins. Rounding must
  // therefore put their shared edge on the same pixel for both.
  const DialogControl left{ControlKind::editBox, kNoId, 10, 10, 7, 5, "", DialogCommand::none, false};
  const DialogControl right{ControlKind::editBox, kNoId, 17, 15, 9, 5, "", DialogCommand::none, false};
  const PixelRect leftRect = controlRect(left, scale);
  const PixelRect rightRect = controlRect(right, scale);
  EXPECT_EQ(leftRect.x + leftRect.width, rightRect.x);
  EXPECT_EQ(leftRect.y + leftRect.height, rightRect.y);
}

TEST(StatusTextRect, StartsJustRightOfTheDisplayAreaAtItsTop) {
  const PixelSize opening = openingWindowSize(1.0);
  const UnitScale scale = unitScaleFor(opening, opening, 1.0);
  const PixelRect area = controlRect(displayAreaControl(), scale);
  const PixelRect status = statusTextRect(area, scale);
  EXPECT_EQ(status.y, area.y);
  EXPECT_GT(status.x, area.x + area.width);
  EXPECT_LE(status.x + status.width, opening.width);
}

TEST(UiFontPixels, IsNinePointAtTheDisplayScale) {
  EXPECT_EQ(uiFontPixels(1.0), 12.0f);
  EXPECT_EQ(uiFontPixels(2.0), 24.0f);
}

}  // namespace

// Text rows 3 to 22 are the channels' rows, at any size the image is shown at.
TEST(ChannelRowAt, TellsTheChannelOfTheTextRowUnderThePoint) {
  // At a height of 384 each of the 24 text rows is 16 pixels tall, so channel 0 starts at y 48 and
  // channel 19 is text row 22.
  for (const float height : {384.0f, 576.0f, 768.0f}) {
    const float row = height / 24;
    EXPECT_EQ(channelRowAt(0, height), std::nullopt);
    EXPECT_EQ(channelRowAt(3 * row - 0.5f, height), std::nullopt) << height;
    EXPECT_EQ(channelRowAt(3 * row + 0.5f, height), 0) << height;
    EXPECT_EQ(channelRowAt(22.5f * row, height), 19) << height;
    EXPECT_EQ(channelRowAt(23 * row + 0.5f, height), std::nullopt) << height;
    EXPECT_EQ(channelRowAt(height, height), std::nullopt) << height;
  }
  EXPECT_EQ(channelRowAt(-1, 384), std::nullopt);
  EXPECT_EQ(channelRowAt(100, 0), std::nullopt);
}
