/*
 * Checks keyboard handling in the player dialog. pressDialogKey moves focus through the tab stops,
 * presses the focused button, toggles the check box, checks a display-fix radio button and moves
 * the list box highlight. It appends any command it raises and returns whether it took the key.
 * pressKeys builds a fresh dialog with three list names for each run, so cases never share focus,
 * selection or commands.
 */
#include "platform/dialog_keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Key = DialogKey;

// Position of the control with this id in dialogControls(); an id that is not present gives the
// list's size.
int indexOfId(int id) {
  const std::vector<DialogControl>& controls = dialogControls();
  return static_cast<int>(std::find_if(controls.begin(), controls.end(), [id](const DialogControl& c) { return c.id == id; }) -
                          controls.begin());
}

// One run's state, with commands in the order raised and one taken entry per key pressed.
struct KeyRun {
  DialogInteraction interaction;
  PlayerDialog dialog;
  std::vector<DialogCommand> commands;
  std::vector<bool> taken;
};

// Presses `keys` one after the other, the focus starting where a new window puts it (or on
// control `startId`).
KeyRun pressKeys(const std::vector<Key>& keys, int startId = kNoId) {
  KeyRun run;
  run.dialog.listBoxNames = {"a.zu", "b.zu", "c.zu"};
  // kNoId means starting where a new window would, on the first tab stop.
  run.interaction.focusedControl = startId == kNoId ? firstTabStop(dialogControls()) : indexOfId(startId);
  for (const Key key : keys) run.taken.push_back(pressDialogKey(run.interaction, dialogControls(), run.dialog, key, run.commands));
  return run;
}

TEST(TabStops, FollowTheTemplateOrderAndWrapAround) {
  // Tab from the last stop wraps to the list box, so the order ends where it began.
  const std::vector<int> forward = {kListBox, kPlayButton, kStopButton, kQuitButton, kTitleBox, kWavExportBox,
                                    kMasterVolumeBox, kLoopBox, kPsgVolumeBox, kFmVolumeBox, kPcmVolumeBox,
                                    kColourButton, kNextButton, kListBox};
  KeyRun run = pressKeys({});
  EXPECT_EQ(dialogControls()[run.interaction.focusedControl].id, forward.front());
  for (std::size_t step = 1; step < forward.size(); ++step) {
    pressDialogKey(run.interaction, dialogControls(), run.dialog, Key::tab, run.commands);
    EXPECT_EQ(dialogControls()[run.interaction.focusedControl].id, forward[step]) << "after " << step << " tabs";
    EXPECT_TRUE(run.interaction.focusMovedByKeyboard);
  }
  // The post-decrement test runs step from 12 down to 0. The first Shift+Tab from the wrapped list
  // box lands on the next button, and the last lands on the list box.
  for (std::size_t step = forward.size() - 1; step-- > 0;) {
    pressDialogKey(run.interaction, dialogControls(), run.dialog, Key::shiftTab, run.commands);
    EXPECT_EQ(dialogControls()[run.interaction.focusedControl].id, forward[step]) << "going back to " << step;
  }
  EXPECT_TRUE(run.commands.empty());
}

TEST(TabStops, NoneInATemplateWithoutTabStops) {
  const std::vector<DialogControl> labels = {{ControlKind::staticText, kNoId, 0, 0, 10, 10, "a", DialogCommand::none, false},
                                             {ControlKind::groupBox, kNoId, 0, 0, 10, 10, "b", DialogCommand::none, false}};
  // With no tab stop anywhere, every lookup gives kNoControl, even when it starts from kNoControl.
  EXPECT_EQ(firstTabStop(labels), kNoControl);
  EXPECT_EQ(nextTabStop(labels, 0, false), kNoControl);
  EXPECT_EQ(nextTabStop(labels, kNoControl, true), kNoControl);
}

TEST(PressDialogKey, EnterOrSpacePressesTheFocusedButtonOnly) {
  const struct {
    std::vector<Key> keys;
    std::vector<DialogCommand> commands;
  } cases[] = {
      {{Key::enter}, {}},  // on the list box: nothing, and nothing ends
      {{Key::space}, {}},
      {{Key::tab, Key::enter}, {DialogCommand::play}},
      {{Key::tab, Key::space}, {DialogCommand::play}},
      {{Key::tab, Key::tab, Key::enter, Key::space}, {DialogCommand::stop, DialogCommand::stop}},
      {{Key::tab, Key::tab, Key::tab, Key::enter}, {DialogCommand::quit}},
      {{Key::shiftTab, Key::enter}, {DialogCommand::next}},
      {{Key::shiftTab, Key::shiftTab, Key::space}, {DialogCommand::colour}},
      {{Key::tab, Key::tab, Key::tab, Key::tab, Key::enter}, {}},  // the title box
      {{Key::shiftTab, Key::shiftTab, Key::shiftTab, Key::enter}, {}},  // the PCM box
      {{Key::tab, Key::up, Key::down, Key::home, Key::end, Key::pageUp, Key::pageDown}, {}},
  };
  // Focus starts on the list box, and Shift+Tab wraps back to the next button. Both Enter and
  // Space press a focused button, so the stop case raises stop twice.
  for (const auto& c : cases) {
    const KeyRun run = pressKeys(c.keys);
    EXPECT_EQ(run.commands, c.commands) << "case of " << c.keys.size() << " keys, ending " << static_cast<int>(c.keys.back());
  }
}

TEST(PressDialogKey, EnterIsAlwaysTakenAndSpaceTypesIntoAnEditBox) {
  const struct {
    int focusedId;
    Key key;
    bool taken;
  } cases[] = {
      {kListBox, Key::enter, true},       {kTitleBox, Key::enter, true},      {kLoopBox, Key::enter, true},
      {kLoopBox, Key::space, false},      {kLoopBox, Key::up, false},         {kPlayButton, Key::space, true},
      {kPlayButton, Key::down, false},    {kWavExportBox, Key::space, true},  {kFixRadioFirst, Key::enter, true},
      {kListBox, Key::down, true},        {kListBox, Key::space, false},
  };
  // Enter is taken on every control. Space is left for typing in the loop box, as are arrows on
  // edit boxes and buttons, while the list box takes arrows but not Space.
  for (const auto& c : cases) {
    const KeyRun run = pressKeys({c.key}, c.focusedId);
    EXPECT_EQ(run.taken.front(), c.taken) << "control " << c.focusedId << " key " << static_cast<int>(c.key);
  }
}

TEST(PressDialogKey, TheCheckBoxTogglesAndARadioButtonChecksItsFix) {
  // Space leaves wavExport false with no command; Enter then sets it true.
  KeyRun run = pressKeys({Key::space}, kWavExportBox);
  EXPECT_FALSE(run.dialog.wavExport);
  EXPECT_TRUE(run.commands.empty());
  pressDialogKey(run.interaction, dialogControls(), run.dialog, Key::enter, run.commands);
  EXPECT_TRUE(run.dialog.wavExport);

  // Radio ids and displayFix commands both run consecutively, so fix 3 is kFixRadioFirst + 3 and
  // raises displayFix0 + 3.
  for (int fix = 0; fix <= 6; ++fix) {
    const KeyRun radio = pressKeys({Key::space}, kFixRadioFirst + fix);
    EXPECT_EQ(radio.dialog.displayFix, fix);
    EXPECT_EQ(radio.commands, std::vector<DialogCommand>{
                                  static_cast<DialogCommand>(static_cast<int>(DialogCommand::displayFix0) + fix)});
  }
}

TEST(PressDialogKey, ArrowsMoveTheListHighlightWithinTheNames) {
  const struct {
    std::vector<Key> keys;
    int selection;
  } cases[] = {
      {{Key::down}, 0},
      {{Key::up}, 0},
      {{Key::down, Key::down}, 1},
      {{Key::down, Key::down, Key::down, Key::down, Key::down}, 2},
      {{Key::end}, 2},
      {{Key::end, Key::home}, 0},
      {{Key::end, Key::up}, 1},
      {{Key::pageDown}, 2},
      {{Key::end, Key::pageUp}, 0},
  };
  // The highlight stays within the three names. A first Up or Down gives 0, Down past the end
  // stays at 2, and Page Down or Page Up jump to the last or first name.
  for (const auto& c : cases) {
    const KeyRun run = pressKeys(c.keys, kListBox);
    EXPECT_EQ(run.interaction.listSelection, c.selection) << c.keys.size() << " keys, ending " << static_cast<int>(c.keys.back());
    EXPECT_TRUE(run.interaction.listSelectionMoved);
  }
}

TEST(PressDialogKey, AnEmptyListKeepsNothingHighlighted) {
  DialogInteraction interaction;
  interaction.focusedControl = indexOfId(kListBox);
  PlayerDialog dialog;
  std::vector<DialogCommand> commands;
  // With no names, Down is still taken but nothing becomes highlighted.
  EXPECT_TRUE(pressDialogKey(interaction, dialogControls(), dialog, Key::down, commands));
  EXPECT_EQ(interaction.listSelection, kNoControl);
}

// Each edit box id maps to a pointer to its own field in the dialog; a button gives null.
TEST(EditBoxText, BindsEachEditBoxToItsValue) {
  PlayerDialog dialog;
  EXPECT_EQ(editBoxText(dialog, kTitleBox), &dialog.titleText);
  EXPECT_EQ(editBoxText(dialog, kMasterVolumeBox), &dialog.masterVolumeText);
  EXPECT_EQ(editBoxText(dialog, kLoopBox), &dialog.loopText);
  EXPECT_EQ(editBoxText(dialog, kPsgVolumeBox), &dialog.psgVolumeText);
  EXPECT_EQ(editBoxText(dialog, kFmVolumeBox), &dialog.fmVolumeText);
  EXPECT_EQ(editBoxText(dialog, kPcmVolumeBox), &dialog.pcmVolumeText);
  EXPECT_EQ(editBoxText(dialog, kPlayButton), nullptr);
}

}  // namespace
