#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/player_dialog.h"

namespace {

// The list box shows the names sorted; Play walks them in the order they were dropped.
TEST(PlayerDialogTest, ADropReplacesTheListInDropOrderAndTheListBoxSortsIt) {
  PlayerDialog dialog;
  ASSERT_EQ(dropFiles(dialog, {"/old.zu"}), "");
  ASSERT_EQ(dropFiles(dialog, {"/music/c.zu", "/music/a.zu", "/music/b.wav"}), "");
  EXPECT_EQ(fileList.entries, (std::vector<std::string>{"/music/c.zu", "/music/a.zu", "/music/b.wav"}));
  EXPECT_EQ(fileList.count, 3);
  EXPECT_EQ(dialog.listBoxNames, (std::vector<std::string>{"/music/a.zu", "/music/b.wav", "/music/c.zu"}));
}

TEST(PlayerDialogTest, TenThousandFilesAreTooMany) {
  PlayerDialog dialog;
  ASSERT_EQ(dropFiles(dialog, {"/a.zu"}), "");
  const std::vector<std::string> many(kMaxDroppedFiles, "/song.zu");
  EXPECT_EQ(dropFiles(dialog, many), "ファイルが多過ぎます");
  EXPECT_TRUE(dialog.listBoxNames.empty());
  EXPECT_EQ(fileList.count, kMaxDroppedFiles);
  const std::vector<std::string> fewer(kMaxDroppedFiles - 1, "/song.zu");
  EXPECT_EQ(dropFiles(dialog, fewer), "");
  EXPECT_EQ(dialog.listBoxNames.size(), fewer.size());
}

TEST(PlayerDialogTest, TheControlsStartFromTheConfiguration) {
  PlayerDialog dialog;
  PlayerSettings settings;
  settings.wavExportInitial = 0;
  settings.displayFix = 5;
  settings.masterVolume = 900;  // shown as it is; Play refuses it
  fillDialogFromSettings(dialog, settings);
  EXPECT_FALSE(dialog.wavExport);
  EXPECT_EQ(dialog.displayFix, 5);
  const PlaybackBoxTexts boxes = boxTextsOf(dialog);
  EXPECT_EQ(boxes.masterVolume, "900");
  EXPECT_EQ(boxes.loopCount, "2");
  EXPECT_EQ(boxes.pcmVolume, "100");
}

// The template: the display area is 293 x 256 units, which open at 512 x 384 pixels; the
// tab stops in template order are the list, the buttons, the boxes and the check box.
TEST(PlayerDialogTest, TheTemplateHoldsEveryControlInTabOrder) {
  const std::vector<DialogControl>& controls = dialogControls();
  const auto display = std::find_if(controls.begin(), controls.end(), [](const DialogControl& control) { return control.id == kDisplayArea; });
  ASSERT_NE(display, controls.end());
  EXPECT_EQ(static_cast<int>(display->width * kPixelsPerUnitAcross + 0.5), 512);
  EXPECT_EQ(static_cast<int>(display->height * kPixelsPerUnitDown + 0.5), 384);
  std::vector<int> tabStops;
  for (const DialogControl& control : controls) {
    if (control.tabStop) tabStops.push_back(control.id);
  }
  EXPECT_EQ(tabStops, (std::vector<int>{kListBox, kPlayButton, kStopButton, kQuitButton, kTitleBox, kWavExportBox,
                                        kMasterVolumeBox, kLoopBox, kPsgVolumeBox, kFmVolumeBox, kPcmVolumeBox,
                                        kColourButton, kNextButton}));
  const int radios = static_cast<int>(std::count_if(controls.begin(), controls.end(), [](const DialogControl& control) {
    return control.kind == ControlKind::radioButton;
  }));
  EXPECT_EQ(radios, 7);
}

}  // namespace
