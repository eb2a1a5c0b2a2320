#pragma once
// The dialog's keyboard, apart from any library: which control has the keyboard focus, how Tab
// moves it through the tab stops in template order, and what a key does to the focused
// control. Enter never ends the dialog by itself: it only presses a focused button.

#include <string>
#include <vector>

#include "app/player_dialog.h"

inline constexpr int kNoControl = -1;

// What outlives a frame of the dialog's drawing.
struct DialogInteraction {
  int focusedControl = kNoControl;  // index into the template
  bool focusMovedByKeyboard = false;  // a focused edit box takes the keyboard on the next frame
  int listSelection = kNoControl;   // the highlighted name of the list box
  bool listSelectionMoved = false;  // the list box scrolls its highlighted name into view
};

enum class DialogKey { tab, shiftTab, enter, space, up, down, home, end, pageUp, pageDown };

// The first tab stop of the template (kNoControl when there is none).
int firstTabStop(const std::vector<DialogControl>& controls);

// The tab stop after (or before) control `from` in template order, wrapping around.
int nextTabStop(const std::vector<DialogControl>& controls, int from, bool backwards);

// The edit box text that control `id` shows, nullptr for a control that is not an edit box.
std::string* editBoxText(PlayerDialog& dialog, int id);

// Presses a button-like control: a push button gives its command, the check box toggles and
// a radio button checks its display fix (and gives its command). Returns the command given.
DialogCommand pressControl(const DialogControl& control, PlayerDialog& dialog);

// A key meant for the dialog. Returns whether the dialog took it; a key it does not take (a
// space into an edit box, say) goes on to the focused control as typing. Commands given are
// appended to `commands`.
bool pressDialogKey(DialogInteraction& interaction, const std::vector<DialogControl>& controls,
                    PlayerDialog& dialog, DialogKey key, std::vector<DialogCommand>& commands);
