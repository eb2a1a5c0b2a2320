#pragma once
// Playback control: the list of songs to play and the Play, Stop, Next, Quit, Close and
// Destroy flows, driven by events.
//
// A Play run walks the list in drop order: each song is loaded, rendered a second ahead, and
// handed to the wave stream; then the render timer renders it further, slice by slice, while
// the device plays it. Where a run waits (for the song to render to its end, for the device
// to drain), it simply returns: every event (a command, a timer tick, a played buffer) is
// followed by a look at what the waiting run can do now. Nothing here reads a clock or calls
// a library: the time comes with each event, the window and the device are interfaces.

#include <cstdint>
#include <string>
#include <vector>

#include "playback/playback_settings.h"
#include "playback/wave_device.h"

// The values of the five edit boxes, as the user typed them.
struct PlaybackBoxTexts {
  std::string masterVolume;
  std::string loopCount;
  std::string psgVolume;
  std::string fmVolume;
  std::string pcmVolume;
};

// What a Play run needs of the window it runs in.
struct PlayerWindow {
  virtual ~PlayerWindow() = default;
  virtual PlaybackBoxTexts boxTexts() = 0;
  virtual bool wavExportChecked() = 0;
  virtual int displayFix() = 0;
  // The title of the song being played (Shift_JIS).
  virtual void showTitle(const std::string& title) = 0;
  // A failure, with the exclamation icon and one OK button.
  virtual void showFailure(const std::string& message) = 0;
  virtual void startRenderTimer() = 0;
  virtual void killRenderTimer() = 0;
  // The text screen changed: present it (render state for the status text).
  virtual void presentScreen(int renderState) = 0;
  // Quit: end the window as its OK command does.
  virtual void endWindow() = 0;
};

// Drops of this many files or more are refused.
inline constexpr int kMaxDroppedFiles = 10000;

// The songs to play, in drop order.
struct FileList {
  std::vector<std::string> entries;
  int count = 0;  // after a refused drop, the dropped count, while the entries are gone
};

// Where a Play run stands.
enum class PlayStep {
  idle,
  rendering,  // the song renders and plays; the run waits for its end or a stop
  draining,   // the song has rendered; the run waits for the device to close
};

struct PlaybackState {
  bool playBusy = false;
  int stopRequest = 0;  // 0 none, 1 stop, 2 next
  int renderState = 0;  // > 0: microseconds of the last tick, rendering goes on; 0: the song ended; -1: stopped
  int tickCount = 0;
  PlayStep step = PlayStep::idle;
  int entry = 0;  // the entry being played
  std::string baseName;  // of the song being played; a new drop may replace its entry
  PlaybackSettings settings;  // read back from the boxes before each song
  // After the unheard channels change, the song renders again from its start into the same
  // image while the device plays on: the tick that render has reached; kNoReplay when none runs.
  int replayTick = -1;
  int replayState = 0;  // the replay's own render state, as renderState
};

inline constexpr int kNoReplay = -1;

extern FileList fileList;
extern PlaybackState playbackState;

// Connects playback to its window and device and puts it back at rest.
void startPlayback(PlayerWindow& window, WaveDevice& device);

// ---- Commands and events; `clock` is the process clock in milliseconds ----

void play(std::int64_t clock);
void stop(std::int64_t clock);
void next(std::int64_t clock);
void quit(std::int64_t clock);
void closeWindow(std::int64_t clock);
void destroyWindow(std::int64_t clock);
// Every 16 ms while the render timer runs. The timer rests once a run has ended and the
// device has closed.
void onRenderTimer(std::int64_t clock);
// Shows the frame being heard again, as the timer does (after a new display fix).
void refreshScreen(std::int64_t clock);
// The device has played the buffer of `header`.
void onWaveBufferDone(int header, std::int64_t clock);

// The channels left unheard in every song played from now on. A song that is playing renders
// again from its start with them, slice by slice as the timer comes, while the device plays
// on; the change is heard once that render has passed the sound being played (the song
// renders many times faster than it plays) and a WAV export holds it from the start.
void setUnheardChannels(ChannelSet channels);

// The value of an edit box's text, as the C library's decimal conversion reads it (leading
// blanks, a sign, digits; text without a leading number reads 0).
std::int32_t boxValue(const std::string& text);
