/*
 * Turns dialog keys into focus moves, list box highlight moves and presses, working on the state
 * kept in DialogInteraction between frames. pressDialogKey handles Tab first, then acts by the
 * kind of the focused control. Moving the focus marks it as moved by keyboard, so the drawing can
 * give an edit box the keyboard. Presses go through pressControl, the same path mouse clicks take
 * in the drawing.
 */
#include "platform/dialog_keyboard.h"

#include <algorithm>

namespace {

// Page Up and Page Down move the list box's highlight by this many names.
constexpr int kListPageNames = 4;

bool isButtonLike(ControlKind kind) {
  return kind == ControlKind::pushButton || kind == ControlKind::checkBox || kind == ControlKind::radioButton;
}

// nextTabStop gives kNoControl when no control is a tab stop, and the focus is then cleared.
void moveFocus(DialogInteraction& interaction, const std::vector<DialogControl>& controls, bool backwards) {
  interaction.focusedControl = nextTabStop(controls, interaction.focusedControl, backwards);
  interaction.focusMovedByKeyboard = true;
}

// Moves the list box's highlight; a list with nothing highlighted starts from its first name.
bool moveListSelection(DialogInteraction& interaction, const PlayerDialog& dialog, DialogKey key) {
  const int names = static_cast<int>(dialog.listBoxNames.size());
  // With no names, every key counts as taken and nothing moves.
  if (names == 0) return true;
  // With no highlight, counting starts from the first name, so Up and Page Up land on it. Down
  // also lands on it rather than on the second name.
  const int current = std::max(interaction.listSelection, 0);
  int wanted = current;
  switch (key) {
    case DialogKey::up: wanted = current - 1; break;
    case DialogKey::down: wanted = interaction.listSelection == kNoControl ? 0 : current + 1; break;
    case DialogKey::home: wanted = 0; break;
    case DialogKey::end: wanted = names - 1; break;
    case DialogKey::pageUp: wanted = current - kListPageNames; break;
    case DialogKey::pageDown: wanted = current + kListPageNames; break;
    default: return false;
  }
  // Clamping keeps the highlight on a name: with 10 names and the highlight on 8, Page Down wants
  // 12 and lands on 9.
  interaction.listSelection = std::clamp(wanted, 0, names - 1);
  interaction.listSelectionMoved = true;
  return true;
}

}  // namespace

int firstTabStop(const std::vector<DialogControl>& controls) {
  const auto found = std::find_if(controls.begin(), controls.end(), [](const DialogControl& c) { return c.tabStop; });
  return found == controls.end() ? kNoControl : static_cast<int>(found - controls.begin());
}

int nextTabStop(const std::vector<DialogControl>& controls, int from, bool backwards) {
  const int count = static_cast<int>(controls.size());
  // With no focus, starting from the last control (or from the first when going backwards) makes
  // the first step land on index 0 (or on the last index). An empty template skips the loop, so
  // there is no modulo by zero.
  if (from == kNoControl) from = backwards ? 0 : count - 1;
  for (int step = 1; step <= count; ++step) {
    // Adding count before the second modulo brings a negative sum back into range: going backwards
    // from 0 with 5 controls, (-1 % 5 + 5) % 5 is 4.
    const int candidate = ((from + (backwards ? -step : step)) % count + count) % count;
    if (controls[candidate].tabStop) return candidate;
  }
  return kNoControl;
}

std::string* editBoxText(PlayerDialog& dialog, int id) {
  switch (id) {
    case kTitleBox: return &dialog.titleText;
    case kMasterVolumeBox: return &dialog.masterVolumeText;
    case kLoopBox: return &dialog.loopText;
    case kPsgVolumeBox: return &dialog.psgVolumeText;
    case kFmVolumeBox: return &dialog.fmVolumeText;
    case kPcmVolumeBox: return &dialog.pcmVolumeText;
    default: return nullptr;
  }
}

DialogCommand pressControl(const DialogControl& control, PlayerDialog& dialog) {
  if (control.kind == ControlKind::checkBox) dialog.wavExport = !dialog.wavExport;
  // Radio button ids run on from kFixRadioFirst, so the offset is the number of the display fix.
  if (control.kind == ControlKind::radioButton) dialog.displayFix = control.id - kFixRadioFirst;
  return control.command;
}

bool pressDialogKey(DialogInteraction& interaction, const std::vector<DialogControl>& controls,
                    PlayerDialog& dialog, DialogKey key, std::vector<DialogCommand>& commands) {
  if (key == DialogKey::tab || key == DialogKey::shiftTab) {
    moveFocus(interaction, controls, key == DialogKey::shiftTab);
    return true;
  }
  // With nothing focused, only Enter is taken, so Enter never becomes typing.
  if (interaction.focusedControl == kNoControl) return key == DialogKey::enter;
  const DialogControl& focused = controls[interaction.focusedControl];
  // A list box takes its movement keys and Enter. Other keys, Space among them, go on unless the
  // list is empty.
  if (focused.kind == ControlKind::listBox) return moveListSelection(interaction, dialog, key) || key == DialogKey::enter;
  if (isButtonLike(focused.kind) && (key == DialogKey::enter || key == DialogKey::space)) {
    const DialogCommand command = pressControl(focused, dialog);
    if (command != DialogCommand::none) commands.push_back(command);
    return true;
  }
  // Enter is taken and does nothing on any other control, edit boxes included. Every other key
  // goes on as typing.
  return key == DialogKey::enter;
}
