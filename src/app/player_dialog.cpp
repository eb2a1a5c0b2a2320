/*
 * Builds the player window's control template once and keeps the controls' values in a
 * PlayerDialog. startDialog loads the configuration, copies it into the controls and sets up the
 * text screen. After that, a drop of files replaces the shared file list and the sorted list box.
 * onDialogCommand sends each pressed control to playback with the current clock, or to the display
 * fix or the colour scheme.
 */
#include "app/player_dialog.h"

#include <algorithm>

#include "app/player_config.h"
#include "display/presentation.h"
#include "display/text_screen.h"
#include "playback/play_control.h"

namespace {

constexpr int kFixRadioTop = 214;
constexpr int kFixRadioSpacing = 23;

DialogControl fixRadio(int fix) {
  // Fix 0 sits alone at 191, and fixes 1 to 6 follow from 214 in steps of 23, so fix 3 lands at
  // 214 + 23 * 2 = 260.
  const int y = fix == 0 ? 191 : kFixRadioTop + kFixRadioSpacing * (fix - 1);
  // This table is indexed by fix, so fix must lie in 0 to kDisplayFixMax, which the loop in
  // templateControls keeps.
  static constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6"};
  // Each radio button's id and command are offsets from the first, so fix 4 gets id 1012 and the
  // command displayFix4.
  return {ControlKind::radioButton, kFixRadioFirst + fix, 325, y, 15, 10, kDigits[fix],
          static_cast<DialogCommand>(static_cast<int>(DialogCommand::displayFix0) + fix), false};
}

std::vector<DialogControl> templateControls() {
  using enum ControlKind;
  std::vector<DialogControl> controls = {
      {listBox, kListBox, 20, 20, 310, 40, "", DialogCommand::none, true},
      {pushButton, kPlayButton, 20, 370, 50, 35, "Play", DialogCommand::play, true},
      {pushButton, kStopButton, 90, 375, 40, 30, "Stop", DialogCommand::stop, true},
      {pushButton, kQuitButton, 315, 375, 30, 30, "Quit", DialogCommand::quit, true},
      {staticText, kNoId, 20, 10, 150, 8, kDropHint, DialogCommand::none, false},
      {displayArea, kDisplayArea, 20, 97, 293, 256, "", DialogCommand::none, false},
      {editBox, kTitleBox, 20, 70, 140, 16, "", DialogCommand::none, true},
      {checkBox, kWavExportBox, 170, 72, 50, 10, "WAV Export", DialogCommand::none, true},
      {groupBox, kNoId, 320, 173, 25, 180, "Fix", DialogCommand::none, false},
  };
  // The seven radio buttons go between the Fix group box and the rest of the controls, because
  // template order is also the tab order.
  for (int fix = 0; fix <= kDisplayFixMax; ++fix) controls.push_back(fixRadio(fix));
  const std::vector<DialogControl> rest = {
      {editBox, kMasterVolumeBox, 300, 70, 30, 16, "", DialogCommand::none, true},
      {staticText, kNoId, 270, 72, 25, 8, "Volume", DialogCommand::none, false},
      {editBox, kLoopBox, 320, 145, 25, 14, "", DialogCommand::none, true},
      {staticText, kNoId, 320, 135, 25, 8, "Loop", DialogCommand::none, false},
      {editBox, kPsgVolumeBox, 195, 387, 30, 16, "", DialogCommand::none, true},
      {editBox, kFmVolumeBox, 235, 387, 30, 16, "", DialogCommand::none, true},
      {editBox, kPcmVolumeBox, 275, 387, 30, 16, "", DialogCommand::none, true},
      {staticText, kNoId, 195, 377, 30, 8, "PSG", DialogCommand::none, false},
      {staticText, kNoId, 235, 377, 30, 8, "FM", DialogCommand::none, false},
      {staticText, kNoId, 275, 377, 30, 8, "PCM", DialogCommand::none, false},
      {pushButton, kColourButton, 235, 67, 20, 20, "Col", DialogCommand::colour, true},
      {pushButton, kNextButton, 145, 375, 35, 30, "Next", DialogCommand::next, true},
  };
  controls.insert(controls.end(), rest.begin(), rest.end());
  return controls;
}

}  // namespace

const std::vector<DialogControl>& dialogControls() {
  // The template is built on the first call and shared afterwards, so callers may keep the
  // reference.
  static const std::vector<DialogControl> controls = templateControls();
  return controls;
}

void fillDialogFromSettings(PlayerDialog& dialog, const PlayerSettings& settings) {
  dialog.wavExport = settings.wavExportInitial != 0;
  dialog.displayFix = settings.displayFix;
  dialog.masterVolumeText = std::to_string(settings.masterVolume);
  dialog.loopText = std::to_string(settings.loopCount);
  dialog.psgVolumeText = std::to_string(settings.psgVolume);
  dialog.fmVolumeText = std::to_string(settings.fmVolume);
  dialog.pcmVolumeText = std::to_string(settings.pcmVolume);
}

std::string dropFiles(PlayerDialog& dialog, const std::vector<std::string>& paths) {
  dialog.listBoxNames.clear();
  fileList.count = static_cast<int>(paths.size());
  fileList.entries.clear();
  // The test is >=, so a drop of exactly kMaxDroppedFiles paths is refused, and both the entries
  // and the list box stay empty.
  if (fileList.count >= kMaxDroppedFiles) return std::string(kTooManyFilesMessage);
  // The file list keeps the drop order, while the list box gets its own sorted copy.
  fileList.entries = paths;
  dialog.listBoxNames = paths;
  std::sort(dialog.listBoxNames.begin(), dialog.listBoxNames.end());
  return {};
}

PlaybackBoxTexts boxTextsOf(const PlayerDialog& dialog) {
  return {dialog.masterVolumeText, dialog.loopText, dialog.psgVolumeText, dialog.fmVolumeText, dialog.pcmVolumeText};
}

std::string startDialog(PlayerDialog& dialog) {
  const std::string error = loadPlayerConfig();
  fillDialogFromSettings(dialog, playerSettings);
  // The screen is set up and coloured even when loading failed, using whatever settings were read
  // by then.
  init_screen(playerSettings.masterVolume);
  recolour(playerSettings.displayColor);
  return error;
}

void onDialogCommand(PlayerDialog& dialog, DialogCommand command, std::int64_t clock) {
  switch (command) {
    case DialogCommand::none: break;
    case DialogCommand::play: play(clock); break;
    case DialogCommand::stop: stop(clock); break;
    case DialogCommand::next: next(clock); break;
    case DialogCommand::quit: quit(clock); break;
    case DialogCommand::colour:
      // The scheme is kept in the shared playerSettings rather than in the dialog.
      playerSettings.displayColor = next_scheme(playerSettings.displayColor);
      recolour(playerSettings.displayColor);
      break;
    default:
      // Every remaining command is a display fix, so its offset from displayFix0 is the fix
      // number: displayFix5 gives 5.
      dialog.displayFix = static_cast<int>(command) - static_cast<int>(DialogCommand::displayFix0);
      refreshScreen(clock);
      break;
  }
}
