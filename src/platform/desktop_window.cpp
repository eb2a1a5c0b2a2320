/*
 * Shows the player's dialog in an SDL window drawn by ImGui over OpenGL, and turns the window's
 * events into a WindowFrame for the main loop. openDesktopWindow starts SDL's video and timer
 * subsystems, refuses drivers that show nothing, and has makeWindow fill a Parts with the window,
 * GL context, ImGui and the screen texture. Each runFrame first decides whether the dialog or text
 * screen differ from the last frame drawn, then waits for or polls events, and draws only when
 * something changed or input asked for settling frames. While a message box is queued it takes the
 * keys, drops and close button, and the render timer keeps at most one tick event pending from
 * SDL's timer thread.
 */
#include "platform/desktop_window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "dialog_drawing.h"
#include "platform/desktop_layout.h"
#include "platform/dialog_keyboard.h"
#include "platform/png_image.h"
#include "platform/sdl_lifetime.h"
#include "screen_texture.h"
#include "window_icon.h"

namespace {

constexpr const char* kUiFontPath = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr int kGlMajorVersion = 3;
constexpr int kGlMinorVersion = 0;
// The GLSL version handed to ImGui's OpenGL 3 backend must suit the 3.0 context that makeWindow
// asks for.
constexpr const char* kGlslVersion = "#version 130";
// After input ImGui needs a second frame before hover, focus and popups have settled.
constexpr int kFramesAfterInput = 2;
// SDL falls back on these video drivers when there is no display; they show nothing.
constexpr std::string_view kInvisibleVideoDrivers[] = {"offscreen", "dummy"};
// Where SDL takes the window's class (X11) and application id (Wayland) from.
constexpr const char* kWindowClassVariables[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};
// The window can be made no smaller than this fraction of its opening size.
constexpr double kSmallestWindowFraction = 0.5;
// One ImGui window of this name covers the whole SDL window and holds every control.
constexpr const char* kDialogWindowName = "dialog";

// kDialogFace is also the GL clear colour, so anything ImGui leaves undrawn matches the dialog's
// face.
const ImVec4 kDialogFace(0.94f, 0.94f, 0.94f, 1.0f);
const ImVec4 kButtonFace(0.88f, 0.88f, 0.88f, 1.0f);
const ImVec4 kButtonHovered(0.80f, 0.88f, 0.97f, 1.0f);
const ImVec4 kButtonHeld(0.70f, 0.82f, 0.95f, 1.0f);
const ImVec4 kFrameBorder(0.60f, 0.60f, 0.60f, 1.0f);
const ImVec4 kEditFace(1.0f, 1.0f, 1.0f, 1.0f);
constexpr float kFrameRounding = 2.0f;
// Beyond ImGui's Japanese set (kana, CJK ideographs, full-width forms): the symbols of
// Shift_JIS that song titles use, such as Greek and Cyrillic letters, dashes and quotes,
// arrows, circled numbers, box drawing, shapes, stars and notes.
constexpr ImWchar kShiftJisSymbolRanges[] = {0x0391, 0x0451, 0x2010, 0x206F, 0x2100, 0x22FF, 0x2460, 0x24FF,
                                             0x2500, 0x257F, 0x25A0, 0x26FF, 0};

}  // namespace

// A message waiting to be shown, and whether it carries the exclamation sign.
struct MessageBoxText {
  std::string text;
  bool exclamation;
};

// All state behind a DesktopWindow. Its address is handed to SDL's timer callback, so the render
// timer must be removed before it goes; the destructor does that first.
struct DesktopWindow::Parts {
  SDL_Window* window = nullptr;
  SDL_GLContext glContext = nullptr;
  bool imguiStarted = false;
  std::string title;
  double displayScale = 1.0;
  PixelSize openingSize{};
  ScreenTexture screenTexture;
  DialogInteraction interaction;
  ImVector<ImWchar> fontGlyphRanges;  // must outlive the font atlas
  // Empty until the first frame is drawn, which runFrame takes as the cue to focus the first tab
  // stop and to draw.
  std::optional<PlayerDialog> lastDrawn;  // the values of the last frame drawn
  // Set back to kFramesAfterInput by every event except a timer tick and by each new message box;
  // drawFrame counts it down.
  int framesToDraw = kFramesAfterInput;
  std::deque<MessageBoxText> messages;  // the one shown first
  // The files of a drop between SDL_DROPBEGIN and SDL_DROPCOMPLETE.
  std::vector<std::string> dropInProgress;
  Uint32 timerEventType = 0;
  // Zero when no render timer runs; killRenderTimer relies on it.
  SDL_TimerID renderTimer = 0;
  // Set on SDL's timer thread when a tick is posted and cleared on the main thread when it is
  // taken, so ticks never pile up in the queue.
  std::atomic<bool> renderTickPending{false};
};

namespace {

using Parts = DesktopWindow::Parts;

// std::tie builds tuples of references that compare member by member; a change to any member not
// listed here brings no redraw.
bool sameDialogValues(const PlayerDialog& a, const PlayerDialog& b) {
  const auto values = [](const PlayerDialog& d) {
    return std::tie(d.listBoxNames, d.titleText, d.wavExport, d.displayFix, d.masterVolumeText, d.loopText,
                    d.psgVolumeText, d.fmVolumeText, d.pcmVolumeText, d.statusText, d.mutedChannels);
  };
  return values(a) == values(b);
}

// The horizontal DPI of display 0; scale 1 when SDL cannot report it.
double desktopDisplayScale() {
  float diagonalDpi = 0, acrossDpi = 0, downDpi = 0;
  if (SDL_GetDisplayDPI(0, &diagonalDpi, &acrossDpi, &downDpi) != 0) return 1.0;
  return displayScaleForDpi(acrossDpi);
}

void applyDialogStyle(double displayScale) {
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0;
  style.FrameBorderSize = 1;
  style.FrameRounding = kFrameRounding;
  style.GrabRounding = kFrameRounding;
  style.Colors[ImGuiCol_WindowBg] = kDialogFace;
  style.Colors[ImGuiCol_PopupBg] = kDialogFace;
  style.Colors[ImGuiCol_Button] = kButtonFace;
  style.Colors[ImGuiCol_ButtonHovered] = kButtonHovered;
  style.Colors[ImGuiCol_ButtonActive] = kButtonHeld;
  style.Colors[ImGuiCol_Border] = kFrameBorder;
  style.Colors[ImGuiCol_FrameBg] = kEditFace;
  // ScaleAllSizes runs after the roundings are set so they scale too: at 1.5 the 2-pixel rounding
  // becomes 3.
  style.ScaleAllSizes(static_cast<float>(displayScale));
}

// IPA Gothic with the Japanese glyphs, rasterised by FreeType; ImGui's own font when the
// font file is missing.
void loadUiFont(ImGuiIO& io, Parts& parts) {
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  // Full hinting snaps IPA Gothic's underscore below the glyph's cell at this size.
  io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // The glyph ranges merge the Japanese set with the Shift_JIS symbols into one list kept in
  // parts.
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(io.Fonts->GetGlyphRangesJapanese());
  ranges.AddRanges(kShiftJisSymbolRanges);
  ranges.BuildRanges(&parts.fontGlyphRanges);
  const float pixels = uiFontPixels(parts.displayScale);
  // The IPA font is used only when its file exists and loads; otherwise the default font at the
  // same pixel size, built without the Japanese ranges.
  if (std::filesystem::exists(kUiFontPath) &&
      io.Fonts->AddFontFromFileTTF(kUiFontPath, pixels, nullptr, parts.fontGlyphRanges.Data) != nullptr) {
    return;
  }
  ImFontConfig config;
  config.SizePixels = pixels;
  io.Fonts->AddFontDefault(&config);
}

void startImGui(Parts& parts) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // With no file name ImGui neither reads nor writes its saved settings.
  io.IniFilename = nullptr;
  // A blinking caret would need frames drawn while nothing else happens.
  io.ConfigInputTextCursorBlink = false;
  applyDialogStyle(parts.displayScale);
  loadUiFont(io, parts);
  // The backends start after the style and font are set, against the GL context makeWindow has
  // made current.
  ImGui_ImplSDL2_InitForOpenGL(parts.window, parts.glContext);
  ImGui_ImplOpenGL3_Init(kGlslVersion);
  parts.imguiStarted = true;
}

// The icon of the title bar and the task switcher; the window goes without one should the
// compiled-in picture not decode.
void showWindowIcon(SDL_Window* window) {
  // An empty pixel buffer means the picture did not decode.
  RgbaPicture icon = decodePng(windowIconPng());
  if (icon.rgba.empty()) return;
  // The surface borrows icon's pixels, which live until the function returns, after the surface is
  // freed; each row is width times four bytes.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      icon.rgba.data(), icon.width, icon.height, RgbaPicture::kBytesPerPixel * 8,
      icon.width * RgbaPicture::kBytesPerPixel, SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

// Returns SDL's error text, or an empty string on success. On failure parts holds only what was
// made, and the destructor releases that much since it checks each handle.
std::string makeWindow(Parts& parts, std::string_view title) {
  parts.title = std::string(title);
  parts.displayScale = desktopDisplayScale();
  parts.openingSize = openingWindowSize(parts.displayScale);
  // GL attributes are set before the window is created, since SDL reads them when the window and
  // context are made.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kGlMajorVersion);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kGlMinorVersion);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  parts.window = SDL_CreateWindow(parts.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  parts.openingSize.width, parts.openingSize.height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (parts.window == nullptr) return SDL_GetError();
  showWindowIcon(parts.window);
  // Half the opening size, truncated: at scale 1, 613 x 630 gives 306 x 315.
  SDL_SetWindowMinimumSize(parts.window, static_cast<int>(parts.openingSize.width * kSmallestWindowFraction),
                           static_cast<int>(parts.openingSize.height * kSmallestWindowFraction));
  parts.glContext = SDL_GL_CreateContext(parts.window);
  if (parts.glContext == nullptr) return SDL_GetError();
  SDL_GL_MakeCurrent(parts.window, parts.glContext);
  // A swap interval of 1 ties each buffer swap to the display's refresh.
  SDL_GL_SetSwapInterval(1);
  // A private event type that the timer callback posts and takeEvent recognises.
  parts.timerEventType = SDL_RegisterEvents(1);
  startImGui(parts);
  parts.screenTexture.create();
  return {};
}

// Runs on SDL's timer thread. exchange returns the flag's former value, so only a tick finding no
// event pending pushes one; returning interval keeps the timer repeating at the same period.
Uint32 postRenderTick(Uint32 interval, void* partsPointer) {
  Parts& parts = *static_cast<Parts*>(partsPointer);
  if (!parts.renderTickPending.exchange(true)) {
    SDL_Event tick{};
    tick.type = parts.timerEventType;
    tick.user.code = kRenderTimerId;
    SDL_PushEvent(&tick);
  }
  return interval;
}

// Counting closings lets the main loop see that a message has been read.
void closeFrontMessage(Parts& parts, WindowFrame& frame) {
  parts.messages.pop_front();
  ++frame.messageBoxesClosed;
}

std::optional<DialogKey> dialogKeyFor(const SDL_Keysym& key) {
  switch (key.sym) {
    // Keys with no case here come back empty and, when no message box is shown, go on to ImGui.
    case SDLK_TAB: return (key.mod & KMOD_SHIFT) != 0 ? DialogKey::shiftTab : DialogKey::tab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return DialogKey::enter;
    case SDLK_SPACE: return DialogKey::space;
    case SDLK_UP: return DialogKey::up;
    case SDLK_DOWN: return DialogKey::down;
    case SDLK_HOME: return DialogKey::home;
    case SDLK_END: return DialogKey::end;
    case SDLK_PAGEUP: return DialogKey::pageUp;
    case SDLK_PAGEDOWN: return DialogKey::pageDown;
    default: return std::nullopt;
  }
}

// A key press the dialog or the message box takes. Returns whether ImGui must not see it.
bool takeKeyPress(Parts& parts, const std::vector<DialogControl>& controls, PlayerDialog& dialog,
                  const SDL_KeyboardEvent& press, WindowFrame& frame) {
  const std::optional<DialogKey> key = dialogKeyFor(press.keysym);
  const bool pressesButton = key == DialogKey::enter || key == DialogKey::space;
  if (!parts.messages.empty()) {
    // Every key goes to the open message box; only a first press of Escape, Enter or Space closes
    // it, so a held key closes one box and not a run of queued ones.
    if ((press.keysym.sym == SDLK_ESCAPE || pressesButton) && press.repeat == 0) closeFrontMessage(parts, frame);
    return true;
  }
  if (press.keysym.sym == SDLK_ESCAPE) {
    // With no message box, Escape asks to close the window.
    frame.closeRequested = true;
    return true;
  }
  if (!key) return false;
  // A held Enter or Space repeats no press of the focused button.
  if (pressesButton && press.repeat != 0) return true;
  return pressDialogKey(parts.interaction, controls, dialog, *key, frame.commands);
}

// Dropped text only gets freed. A drop completed while a message box is shown is thrown away.
void takeDropEvent(Parts& parts, const SDL_DropEvent& drop, WindowFrame& frame) {
  switch (drop.type) {
    case SDL_DROPBEGIN: parts.dropInProgress.clear(); break;
    case SDL_DROPFILE: parts.dropInProgress.emplace_back(drop.file); break;
    case SDL_DROPCOMPLETE:
      if (parts.messages.empty()) frame.drops.push_back(std::move(parts.dropInProgress));
      parts.dropInProgress.clear();
      break;
    default: break;
  }
  SDL_free(drop.file);  // SDL hands the dropped text over to the receiver; null for begin and end
}

void takeEvent(Parts& parts, const std::vector<DialogControl>& controls, PlayerDialog& dialog, const SDL_Event& event,
               WindowFrame& frame) {
  // A timer tick alone asks for no settling frames; runFrame redraws for it only when the screen
  // or dialog has changed. Clearing the flag lets the timer thread post the next tick.
  if (event.type == parts.timerEventType) {
    parts.renderTickPending = false;
    frame.renderTimerTicked = true;
    return;
  }
  // Any other event, mouse movement included, asks for kFramesAfterInput frames.
  parts.framesToDraw = kFramesAfterInput;
  switch (event.type) {
    case SDL_QUIT: frame.closeRequested = true; return;  // a signal or the session ending
    case SDL_KEYDOWN:
      if (takeKeyPress(parts, controls, dialog, event.key, frame)) return;
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: takeDropEvent(parts, event.drop, frame); return;
    case SDL_WINDOWEVENT:
      // The close button does nothing while a message box is waiting.
      if (event.window.event == SDL_WINDOWEVENT_CLOSE && parts.messages.empty()) frame.closeRequested = true;
      break;
    default: break;
  }
  // Only events that reached here go to ImGui; quit, drops, taken keys and timer ticks never do.
  ImGui_ImplSDL2_ProcessEvent(&event);
}

void takeEvents(Parts& parts, const std::vector<DialogControl>& controls, PlayerDialog& dialog, int waitMilliseconds,
                WindowFrame& frame) {
  SDL_Event event;
  // With a wait of zero this only polls; otherwise it blocks up to waitMilliseconds for the first
  // event, then the loop below drains every event already queued.
  const bool arrived = waitMilliseconds > 0 ? SDL_WaitEventTimeout(&event, waitMilliseconds) != 0 : SDL_PollEvent(&event) != 0;
  if (!arrived) return;
  takeEvent(parts, controls, dialog, event, frame);
  while (SDL_PollEvent(&event) != 0) takeEvent(parts, controls, dialog, event, frame);
}

void drawFrame(Parts& parts, const std::vector<DialogControl>& controls, PlayerDialog& dialog, const TextScreen& screen,
               WindowFrame& frame) {
  // The texture is brought up to date before drawing so the picture shows this frame's screen.
  parts.screenTexture.update(screen);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  const ImGuiIO& io = ImGui::GetIO();
  PixelSize windowSize{};
  SDL_GetWindowSize(parts.window, &windowSize.width, &windowSize.height);
  // Places use the window's size in points; the framebuffer scale goes along separately for a
  // HiDPI drawable larger than the window.
  const DialogPicture picture{unitScaleFor(windowSize, parts.openingSize, parts.displayScale),
                              parts.screenTexture.imageId(), io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y};
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // No padding and no border, so the dialog's unit origin sits at the window's top-left pixel; the
  // style values are read at Begin and popped straight after, so the controls inside do not
  // inherit them.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(kDialogWindowName, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  drawDialog(parts.interaction, controls, dialog, picture, frame.commands, frame.channelClicks);
  // drawMessageBox returns true when the box is dismissed; with none queued, closeMessageBox is
  // called instead.
  if (parts.messages.empty()) {
    closeMessageBox();
  } else if (drawMessageBox(parts.title, parts.messages.front().text, parts.messages.front().exclamation)) {
    closeFrontMessage(parts, frame);
  }
  ImGui::End();
  ImGui::Render();
  int drawableWidth = 0, drawableHeight = 0;
  // The viewport takes the drawable's size in pixels, which on a HiDPI screen can exceed the
  // window's size in points.
  SDL_GL_GetDrawableSize(parts.window, &drawableWidth, &drawableHeight);
  glViewport(0, 0, drawableWidth, drawableHeight);
  glClearColor(kDialogFace.x, kDialogFace.y, kDialogFace.z, kDialogFace.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(parts.window);
  // The copy is taken after drawDialog, so changes it made this frame count as drawn.
  parts.lastDrawn = dialog;
  if (parts.framesToDraw > 0) --parts.framesToDraw;
}

}  // namespace

DesktopWindow::DesktopWindow(std::unique_ptr<Parts> parts) : parts(std::move(parts)) {}

// The timer goes first because its callback holds a pointer into parts; the screen texture and
// ImGui's GL objects go while the context still exists, before it is deleted.
DesktopWindow::~DesktopWindow() {
  killRenderTimer();
  if (parts->imguiStarted) {
    parts->screenTexture.destroy();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  if (parts->glContext != nullptr) SDL_GL_DeleteContext(parts->glContext);
  if (parts->window != nullptr) SDL_DestroyWindow(parts->window);
  quitSdlSubsystems(SDL_INIT_VIDEO | SDL_INIT_TIMER);
}

// The decision to draw is made before events are taken: with nothing changed it waits up to
// waitMilliseconds, and a mouse move then sets two frames, drawing now (one left) and on the next
// call, which only polls; the call after that waits again.
WindowFrame DesktopWindow::runFrame(const std::vector<DialogControl>& controls, PlayerDialog& dialog,
                                    const TextScreen& screen, int waitMilliseconds) {
  WindowFrame frame;
  if (!parts->lastDrawn) parts->interaction.focusedControl = firstTabStop(controls);
  const bool changed = parts->framesToDraw > 0 || !parts->lastDrawn || parts->screenTexture.differsFrom(screen) ||
                       !sameDialogValues(*parts->lastDrawn, dialog);
  takeEvents(*parts, controls, dialog, changed ? 0 : waitMilliseconds, frame);
  if (changed || parts->framesToDraw > 0) drawFrame(*parts, controls, dialog, screen, frame);
  return frame;
}

// Setting the settling frames makes the box appear even when the dialog itself is unchanged.
void DesktopWindow::showMessageBox(std::string text, MessageIcon icon) {
  parts->messages.push_back({std::move(text), icon == MessageIcon::exclamation});
  parts->framesToDraw = kFramesAfterInput;
}

void DesktopWindow::startRenderTimer() {
  // Removing any earlier timer first keeps a single one running.
  killRenderTimer();
  parts->renderTimer = SDL_AddTimer(kRenderTimerMilliseconds, postRenderTick, parts.get());
}

void DesktopWindow::killRenderTimer() {
  if (parts->renderTimer == 0) return;
  SDL_RemoveTimer(parts->renderTimer);
  parts->renderTimer = 0;
}

std::unique_ptr<DesktopWindow> openDesktopWindow(std::string_view title, const std::string& windowClass,
                                                 std::string& error) {
  // SDL names the window's class after the running program otherwise.
  for (const char* variable : kWindowClassVariables) setenv(variable, windowClass.c_str(), 0);
  // A small dialog: leave the desktop's compositor and screen saver alone.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The close button arrives as a window event alone: one that a message box can refuse.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // On failure the reason is left in error and no window is returned.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  const std::string_view videoDriver = SDL_GetCurrentVideoDriver();
  // These drivers would run the player with nothing on screen, so the subsystems are shut down
  // again and the caller gets the reason.
  if (std::find(std::begin(kInvisibleVideoDrivers), std::end(kInvisibleVideoDrivers), videoDriver) !=
      std::end(kInvisibleVideoDrivers)) {
    error = "no display to open the window on (SDL's video driver is " + std::string(videoDriver) + ")";
    quitSdlSubsystems(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    return nullptr;
  }
  auto window = std::make_unique<DesktopWindow>(std::make_unique<DesktopWindow::Parts>());
  error = makeWindow(*window->parts, title);
  // Dropping the window here runs its destructor, which frees what makeWindow made and quits the
  // subsystems.
  if (!error.empty()) return nullptr;
  return window;
}
