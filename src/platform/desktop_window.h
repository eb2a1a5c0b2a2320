#pragma once
// The desktop player's window: SDL2 with OpenGL 3 and Dear ImGui. Every frame it draws the
// dialog (app/player_dialog.h) from its values and the text screen in the display area, and
// hands back what the user did as plain data. It acts on nothing by itself: what a command
// means is the caller's business. Texts are UTF-8. One window per process.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/player_dialog.h"
#include "display/text_screen.h"
#include "platform/desktop_layout.h"

// What happened in one frame, in the order it happened.
struct WindowFrame {
  std::vector<DialogCommand> commands;           // buttons pressed (radio buttons: displayFix0..6)
  std::vector<std::vector<std::string>> drops;   // each drop's paths, in the order reported
  bool closeRequested = false;                   // the close button, Escape, a signal, the session ending
  bool renderTimerTicked = false;                // the render timer fired (ticks not yet seen coalesce)
  int messageBoxesClosed = 0;                    // message boxes closed with OK, oldest first
  std::vector<ChannelClick> channelClicks;       // clicks on the text screen's channel rows
};

// Playback's failures carry the exclamation sign; the configuration's and a refused drop's
// messages none.
enum class MessageIcon { none, exclamation };

// The render timer: the user event's code, and its period.
inline constexpr int kRenderTimerId = 2;
inline constexpr int kRenderTimerMilliseconds = 16;

class DesktopWindow {
 public:
  struct Parts;
  explicit DesktopWindow(std::unique_ptr<Parts> parts);
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;
  // Closes the window and shuts SDL's video down.
  ~DesktopWindow();

  // One round of the main loop: waits up to `waitMilliseconds` for events (not at all when
  // something is still to be drawn), takes every event that has arrived, and draws the dialog
  // when anything changed: input, the dialog's values or the screen image. Edit boxes, the
  // check box and the radio buttons write their values into `dialog`; the rest of what
  // happened is returned. While a message box is open the dialog takes no input, Escape
  // closes the message box, and the close button and drops are ignored.
  WindowFrame runFrame(const std::vector<DialogControl>& controls, PlayerDialog& dialog, const TextScreen& screen,
                       int waitMilliseconds);

  // Shows `text` in a modal box captioned with the window's title, with one OK button. Boxes
  // shown while one is open wait their turn; runFrame reports each one closed.
  void showMessageBox(std::string text, MessageIcon icon);

  // Starts (or restarts) the render timer: from then on a frame reports renderTimerTicked
  // once a tick has come, every kRenderTimerMilliseconds.
  void startRenderTimer();
  // Stops the render timer; a tick already on its way may still be reported once.
  void killRenderTimer();

 private:
  friend std::unique_ptr<DesktopWindow> openDesktopWindow(std::string_view title, const std::string& windowClass,
                                                          std::string& error);
  std::unique_ptr<Parts> parts;
};

// Opens the window titled `title` at the dialog's size (times the desktop's display scale),
// resizable. `windowClass` is the name the desktop knows the program by (its desktop entry's
// StartupWMClass), unless the environment names another for SDL. Returns nullptr and the
// reason in `error` when there is no display or the window or its OpenGL context cannot be made.
std::unique_ptr<DesktopWindow> openDesktopWindow(std::string_view title, const std::string& windowClass,
                                                 std::string& error);
