#include "platform/desktop_player.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/player_config.h"
#include "app/player_dialog.h"
#include "display/presentation.h"
#include "display/text_screen.h"
#include "platform/desktop_window.h"
#include "platform/sdl_wave_device.h"
#include "platform/text_encoding.h"
#include "playback/channel_set.h"
#include "playback/play_control.h"
#include "playback/wave_stream.h"

namespace {

// Rounds of the main loop wait at most this long for an event; while a song plays, the
// render timer wakes the loop every 16 ms, often enough to keep the device fed.
constexpr int kLongestWaitMilliseconds = 250;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// The process clock in milliseconds, counted from the start of the player.
std::int64_t processClock() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// What playback asks of the window, answered by the dialog and the desktop window.
class WindowForPlayback : public PlayerWindow {
 public:
  WindowForPlayback(DesktopWindow& window, PlayerDialog& dialog) : window(window), dialog(dialog) {}
  PlaybackBoxTexts boxTexts() override { return boxTextsOf(dialog); }
  bool wavExportChecked() override { return dialog.wavExport; }
  int displayFix() override { return dialog.displayFix; }
  void showTitle(const std::string& title) override { dialog.titleText = shiftJisToUtf8(title); }
  void showFailure(const std::string& message) override {
    std::fprintf(stderr, "%s\n", printableText(message).c_str());
    failureShown = true;
    window.showMessageBox(message, MessageIcon::exclamation);
  }
  void startRenderTimer() override { window.startRenderTimer(); }
  void killRenderTimer() override { window.killRenderTimer(); }
  void presentScreen(int renderState) override {
    recolour(playerSettings.displayColor);
    dialog.statusText = std::string(status_text(renderState));
  }
  void endWindow() override { dialog.closed = true; }

  bool failureShown = false;

 private:
  DesktopWindow& window;
  PlayerDialog& dialog;
};

// Volumes and the loop count given on the command line stand in the boxes.
void putOptionsInBoxes(const CommandLine& line, PlayerDialog& dialog) {
  const std::pair<const std::optional<int>*, std::string*> boxes[] = {
      {&line.masterVolume, &dialog.masterVolumeText}, {&line.loopCount, &dialog.loopText},
      {&line.psgVolume, &dialog.psgVolumeText},       {&line.fmVolume, &dialog.fmVolumeText},
      {&line.pcmVolume, &dialog.pcmVolumeText},
  };
  for (const auto& [value, text] : boxes) {
    if (value->has_value()) *text = std::to_string(**value);
  }
}

void drop(DesktopWindow& window, PlayerDialog& dialog, const std::vector<std::string>& paths) {
  if (std::string message = dropFiles(dialog, paths); !message.empty()) window.showMessageBox(message, MessageIcon::none);
}

// A plain click toggles the channel's mute; a Shift-click solos it (or ends its solo).
void muteByClick(PlayerDialog& dialog, const ChannelClick& click) {
  dialog.mutedChannels = click.solo ? channelsAfterSoloClick(dialog.mutedChannels, click.row)
                                    : channelsAfterMuteClick(dialog.mutedChannels, click.row);
  setUnheardChannels(dialog.mutedChannels);
}

// --quit-at-end: the Play run has ended and the device has closed.
bool heardToTheEnd(bool playPressed) {
  return playPressed && !playbackState.playBusy && !waveStream.deviceOpen;
}

}  // namespace

int runDesktopPlayer(const std::string& programName, const CommandLine& line) {
  std::string error;
  const std::unique_ptr<DesktopWindow> window = openDesktopWindow(kPlayerWindowTitle, programName, error);
  if (!window) {
    std::fprintf(stderr, "%s: cannot open the player's window: %s\n%s --export and %s --screen work without one.\n",
                 programName.c_str(), error.c_str(), programName.c_str(), programName.c_str());
    return kExitFailure;
  }
  PlayerDialog dialog;
  SdlWaveDevice device;
  WindowForPlayback playbackWindow(*window, dialog);
  startPlayback(playbackWindow, device);
  const std::string configurationError = startDialog(dialog);
  putOptionsInBoxes(line, dialog);
  dialog.mutedChannels = unheardChannels(line.mutedChannels, line.soloedChannels);
  setUnheardChannels(dialog.mutedChannels);
  dialog.statusText = std::string(status_text(playbackState.renderState));
  bool playPressed = false;
  if (!configurationError.empty()) {
    window->showMessageBox(configurationError, MessageIcon::none);
  } else if (!line.files.empty()) {
    drop(*window, dialog, line.files);
  }
  // --play presses Play once the first frame is on show: drawing it (building the fonts among
  // other things) takes long enough to starve the sound device of its first refill.
  bool playAtFirstFrame = line.playAtStart && configurationError.empty();
  while (!dialog.closed) {
    const WindowFrame frame = window->runFrame(dialogControls(), dialog, text_screen, kLongestWaitMilliseconds);
    const std::int64_t clock = processClock();
    if (playAtFirstFrame) {
      playAtFirstFrame = false;
      onDialogCommand(dialog, DialogCommand::play, clock);
      playPressed = true;
    }
    for (const std::vector<std::string>& paths : frame.drops) drop(*window, dialog, paths);
    for (const ChannelClick& click : frame.channelClicks) muteByClick(dialog, click);
    for (const DialogCommand command : frame.commands) {
      onDialogCommand(dialog, command, clock);
      playPressed = playPressed || command == DialogCommand::play;
    }
    if (frame.renderTimerTicked) onRenderTimer(clock);
    for (const int header : device.pollCompletedHeaders()) onWaveBufferDone(header, clock);
    if (frame.closeRequested) closeWindow(clock);
    // A configuration error ends the player once its message has been read.
    if (!configurationError.empty() && frame.messageBoxesClosed > 0) dialog.closed = true;
    if (line.quitAtEnd && heardToTheEnd(playPressed)) quit(clock);
  }
  destroyWindow(processClock());
  return configurationError.empty() && !(line.quitAtEnd && playbackWindow.failureShown) ? kExitSuccess : kExitFailure;
}
