// Opens the player's window with sample values and a sample text screen, and prints what
// happens in it, one line each, until the window is asked to close:
//   window W H                     the opening size in window pixels
//   control ID KIND X Y W H        each control's place in it, in template order; then "ready"
//   command N                      a DialogCommand, by number
//   message-closed                 a message box closed with OK
//   ticks N                        render timer ticks seen (with --timer-ms, once it is over)
//   values FIX WAV TEXT...         the dialog's values, after each frame that changed them
//   drop PATH|PATH...              one drop, its paths in the order reported
//   close                          the close request; the probe then exits 0
// Options: --screen-out FILE writes the sample screen as red, green, blue bytes;
// --message TEXT opens a message box at the start; --timer-ms N runs the render timer for N ms;
// --drop "PATH|PATH..." posts one drop of those files, as the desktop reports a drop, once the
// window is ready.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>

#include "app/player_dialog.h"
#include "display/presentation.h"
#include "display/text_screen.h"
#include "platform/desktop_layout.h"
#include "platform/desktop_window.h"
#include "platform/text_encoding.h"

namespace {

constexpr int kWaitMilliseconds = 250;
constexpr int kSettlingFrames = 3;
constexpr int kWhiteOnBlueScheme = 0;
constexpr int kTitleBytes = 42;

struct ProbeOptions {
  std::string screenOut;
  std::string message;
  int timerMilliseconds = 0;
  std::string drop;  // paths separated by '|'
};

ProbeOptions readOptions(int argc, char** argv) {
  ProbeOptions options;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string name = argv[index];
    const std::string value = argv[index + 1];
    if (name == "--screen-out") options.screenOut = value;
    if (name == "--message") options.message = value;
    if (name == "--timer-ms") options.timerMilliseconds = std::stoi(value);
    if (name == "--drop") options.drop = value;
  }
  return options;
}

PlayerDialog sampleDialog() {
  PlayerDialog dialog;
  dialog.listBoxNames = {"/music/first_song.zu", "/music/second_song.zu"};
  dialog.titleText = "はじめての曲 ― サンプルのタイトル";
  dialog.masterVolumeText = "80";
  dialog.loopText = "2";
  dialog.psgVolumeText = "100";
  dialog.fmVolumeText = "90";
  dialog.pcmVolumeText = "110";
  dialog.statusText = "OK";
  return dialog;
}

void drawSampleScreen() {
  init_screen(80);
  draw_song_name("SAMPLE");
  std::string title = utf8ToShiftJis("サンプルの曲名").value_or("");
  title.resize(kTitleBytes, ' ');
  draw_title(reinterpret_cast<const std::uint8_t*>(title.data()));
  draw_elapsed_time(1234);
  recolour(kWhiteOnBlueScheme);
}

void writeScreenAsRgb(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t offset = 0; offset < kScreenBytes; offset += kScreenPixelBytes) {
    const std::uint8_t* pixel = text_screen.pixels + offset;
    const char rgb[] = {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]), static_cast<char>(pixel[0])};
    out.write(rgb, sizeof rgb);
  }
}

void printLayout() {
  const PixelSize opening = openingWindowSize(1.0);
  std::printf("window %d %d\n", opening.width, opening.height);
  for (const DialogControl& control : dialogControls()) {
    const PixelRect place = controlRect(control, unitScaleFor(opening, opening, 1.0));
    std::printf("control %d %d %d %d %d %d\n", control.id, static_cast<int>(control.kind), place.x, place.y, place.width,
                place.height);
  }
}

std::string valuesLine(const PlayerDialog& dialog) {
  return "values " + std::to_string(dialog.displayFix) + " " + std::to_string(dialog.wavExport) + " " +
         dialog.masterVolumeText + " " + dialog.loopText + " " + dialog.psgVolumeText + " " + dialog.fmVolumeText + " " +
         dialog.pcmVolumeText;
}

// Posts the events of one drop as SDL reports it: the beginning, each file, the end.
void postDrop(const std::string& paths) {
  SDL_Event event{};
  event.type = SDL_DROPBEGIN;
  SDL_PushEvent(&event);
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = paths.find('|', start);
    const std::string path = paths.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    event = SDL_Event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(path.c_str());  // the window frees it, as it frees SDL's own
    SDL_PushEvent(&event);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  event = SDL_Event{};
  event.type = SDL_DROPCOMPLETE;
  SDL_PushEvent(&event);
}

void printFrame(const WindowFrame& frame) {
  for (const DialogCommand command : frame.commands) std::printf("command %d\n", static_cast<int>(command));
  for (const std::vector<std::string>& drop : frame.drops) {
    std::string paths;
    for (const std::string& path : drop) paths += (paths.empty() ? "" : "|") + path;
    std::printf("drop %s\n", paths.c_str());
  }
  for (int closed = 0; closed < frame.messageBoxesClosed; ++closed) std::printf("message-closed\n");
}

}  // namespace

int main(int argc, char** argv) {
  const ProbeOptions options = readOptions(argc, argv);
  drawSampleScreen();
  if (!options.screenOut.empty()) writeScreenAsRgb(options.screenOut);
  std::string error;
  const std::unique_ptr<DesktopWindow> window = openDesktopWindow(kPlayerWindowTitle, "window_probe", error);
  if (!window) {
    std::fprintf(stderr, "window_probe: %s\n", error.c_str());
    return 2;
  }
  PlayerDialog dialog = sampleDialog();
  if (!options.message.empty()) window->showMessageBox(options.message, MessageIcon::exclamation);
  for (int frame = 0; frame < kSettlingFrames; ++frame) printFrame(window->runFrame(dialogControls(), dialog, text_screen, 0));
  printLayout();
  std::printf("ready\n");
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point timerEnd = Clock::now() + std::chrono::milliseconds(options.timerMilliseconds);
  bool timerRunning = options.timerMilliseconds > 0;
  int ticks = 0;
  if (timerRunning) window->startRenderTimer();
  if (!options.drop.empty()) postDrop(options.drop);
  std::string lastValues = valuesLine(dialog);
  for (;;) {
    const WindowFrame frame = window->runFrame(dialogControls(), dialog, text_screen, kWaitMilliseconds);
    printFrame(frame);
    ticks += frame.renderTimerTicked ? 1 : 0;
    if (timerRunning && Clock::now() >= timerEnd) {
      window->killRenderTimer();
      timerRunning = false;
      std::printf("ticks %d\n", ticks);
    }
    if (valuesLine(dialog) != lastValues) {
      lastValues = valuesLine(dialog);
      std::printf("%s\n", lastValues.c_str());
    }
    std::fflush(stdout);
    if (frame.closeRequested) break;
  }
  std::printf("close\n");
  return 0;
}
