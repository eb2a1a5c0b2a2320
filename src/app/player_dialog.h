#pragma once
// The player's one window, as data: its controls with their places, texts and values, and
// the commands they give. How it is drawn and how input reaches it is the platform's
// business; what the commands do is the handlers' (player_dialog.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "synth/display_row.h"

#include "app/player_config.h"
#include "playback/play_control.h"

// The window's title: "Zu-Win daderi" (stereo) or "Zu-Win" (mono).
inline constexpr std::string_view kPlayerWindowTitle = ZUWIN_STEREO ? "Zu-Win daderi" : "Zu-Win";

// The dialog's size in dialog units; a unit is 512/293 pixels across and 1.5 pixels down, so
// that the display area (293 x 256 units) opens at exactly 512 x 384 pixels.
inline constexpr int kDialogWidthUnits = 351;
inline constexpr int kDialogHeightUnits = 420;
inline constexpr double kPixelsPerUnitAcross = 512.0 / 293.0;
inline constexpr double kPixelsPerUnitDown = 1.5;

enum class ControlKind { listBox, pushButton, staticText, displayArea, editBox, checkBox, groupBox, radioButton };

// What a control does when pressed (push buttons, radio buttons).
enum class DialogCommand { none, play, stop, quit, next, colour, displayFix0, displayFix1, displayFix2, displayFix3,
                           displayFix4, displayFix5, displayFix6 };

enum ControlId {
  kListBox = 1001,
  kPlayButton = 1002,
  kStopButton = 1003,
  kQuitButton = 1004,
  kDisplayArea = 1005,
  kTitleBox = 1006,
  kWavExportBox = 1007,
  kFixRadioFirst = 1008,  // 1008 .. 1014: display fix 0 .. 6
  kMasterVolumeBox = 1015,
  kLoopBox = 1016,
  kPsgVolumeBox = 1017,
  kFmVolumeBox = 1018,
  kPcmVolumeBox = 1019,
  kColourButton = 1020,
  kNextButton = 1021,
  kNoId = 0,
};

// One control of the template, in template order (which is also the tab order).
struct DialogControl {
  ControlKind kind;
  int id;  // kNoId for labels and frames
  int x, y, width, height;  // dialog units
  std::string_view text;
  DialogCommand command;  // what pressing it does
  bool tabStop;
};

// The controls of the template, in template order.
const std::vector<DialogControl>& dialogControls();

inline constexpr std::string_view kDropHint = "ここに FILE を DROP （複数可）";
inline constexpr std::string_view kTooManyFilesMessage = "ファイルが多過ぎます";

// The values the controls hold.
struct PlayerDialog {
  std::vector<std::string> listBoxNames;  // sorted, as the list box shows them
  std::string titleText;                  // the title of the song being played
  bool wavExport = true;
  int displayFix = 2;  // the checked radio button
  // The edit boxes' texts, read back (and checked) only when Play starts a song.
  std::string masterVolumeText;
  std::string loopText;
  std::string psgVolumeText;
  std::string fmVolumeText;
  std::string pcmVolumeText;
  std::string statusText;  // beside the display area: "OK" or "OK--"
  ChannelSet mutedChannels = 0;  // channels left unheard, marked on their rows
  bool closed = false;     // the dialog has ended (Quit, close, a configuration error)
};

// The controls' start values from the configuration: the WAV Export box, the checked radio
// button and the five edit boxes.
void fillDialogFromSettings(PlayerDialog& dialog, const PlayerSettings& settings);

// One drop of files, in the order reported: they replace the song list (the list box shows
// them sorted). A drop of kMaxDroppedFiles or more is refused: the list box stays empty and the
// message to show is returned.
std::string dropFiles(PlayerDialog& dialog, const std::vector<std::string>& paths);

// What Play reads back of the edit boxes.
PlaybackBoxTexts boxTextsOf(const PlayerDialog& dialog);

// The window's start: reads the configuration into playerSettings, sets the controls from it
// and sets up the text screen. Returns the configuration's failure text: the window shows it
// and then ends.
std::string startDialog(PlayerDialog& dialog);

// What a pressed control does: Play, Stop, Next and Quit go to playback; a radio button sets
// the display fix; Col steps the colour scheme and recolours the screen at once.
void onDialogCommand(PlayerDialog& dialog, DialogCommand command, std::int64_t clock);
