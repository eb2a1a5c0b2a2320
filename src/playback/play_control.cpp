#include "playback/play_control.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/common.h"
#include "display/presentation.h"
#include "driver/sound_driver.h"
#include "playback/render_slices.h"
#include "playback/song_export.h"
#include "playback/song_settings.h"
#include "playback/wav_export.h"
#include "playback/wave_stream.h"
#include "synth/sound_generation.h"

FileList fileList;
PlaybackState playbackState;

namespace {

PlayerWindow* window = nullptr;

constexpr int kStopRequested = 1;
constexpr int kNextRequested = 2;
constexpr int kRenderingStopped = -1;

// The boxes are read in this order, each value stored before it is checked; the first box
// out of range ends the run.
std::string readBoxes() {
  const PlaybackBoxTexts texts = window->boxTexts();
  const std::string* boxes[] = {&texts.masterVolume, &texts.loopCount, &texts.psgVolume, &texts.fmVolume,
                                &texts.pcmVolume};
  const std::span<const PlaybackSettingRange> ranges = playbackSettingRanges();
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    const std::int32_t value = boxValue(*boxes[index]);
    playbackState.settings.*ranges[index].field = value;
    if (value < 0 || value > ranges[index].max) return std::string(ranges[index].message);
  }
  return {};
}

void setRenderedEnd() {
  waveStream.renderedEnd = renderedEndOfTicks(playbackState.tickCount);
  clearPastRenderedEnd(waveStream.renderedEnd);
}

void renderTicks(int ticks) {
  playbackState.renderState = request(ticks, playbackState.tickCount, "");
  setRenderedEnd();
}

void stopReplay() { playbackState.replayTick = kNoReplay; }

void endRun();

// The replay has reached the tick the first render had: rendering goes on from there, or,
// when the song had ended, the driver is released again.
void finishReplay() {
  PlaybackState& state = playbackState;
  stopReplay();
  if (state.renderState > 0) return;
  request(kReleaseRequest, state.tickCount, "");
  releaseScratchBlocks();
}

// One slice of the song rendered again (the first one kHeadStartTicks long), never past the tick
// the first render has reached.
void replayTicks() {
  PlaybackState& state = playbackState;
  const int ticks = state.replayState > 0 ? ticksOfNextSlice(state.replayState) : kHeadStartTicks;
  const int remaining = state.tickCount - state.replayTick;
  if (remaining > 0) state.replayState = request(std::min(ticks, remaining), state.replayTick, "");
  if (state.replayState > 0 && state.replayTick < state.tickCount) return;
  finishReplay();
}

// Loads the song playing again and starts its replay from tick 0 with the channels now unheard.
void startReplay() {
  PlaybackState& state = playbackState;
  int tick = 0;
  request(kReleaseRequest, tick, "");
  releaseScratchBlocks();
  request(kLoadRequest, tick, state.baseName + ".zu");
  if (!errorTextIsEmpty()) return endRun();
  sound_driver.values.muted_channels = state.settings.mutedChannels;
  state.replayTick = 0;
  state.replayState = 0;
}

// The entries a run walks: none after a refused drop.
int entryCount() { return fileList.count >= kMaxDroppedFiles ? 0 : fileList.count; }


// Steps of one song up to the device opening; false when the run must end.
bool startSong(const std::string& baseName, std::int64_t clock) {
  adpcm_build_tables();
  clearOutputImageStart();
  PlaybackState& state = playbackState;
  state.tickCount = 0;
  // A failure that is still in the message buffer (a device write during the last song) ends
  // the run here too.
  loadAndShowSong(baseName + ".zu", state.settings.masterVolume);
  if (!errorTextIsEmpty()) return false;
  window->showTitle(sound_driver.song.title);
  if (std::string error = loadSongSettings(baseName, sound_driver.song.pcm_voice_count, state.settings.loopCount);
      !error.empty()) {
    setErrorText(error);
    return false;
  }
  sound_driver.values = songRenderValues(state.settings, songSettings);
  renderTicks(kHeadStartTicks);
  window->startRenderTimer();
  state.stopRequest = 0;
  writeWavHeader();
  std::memset(waveStream.bufferA, 0, sizeof waveStream.bufferA);
  std::memset(waveStream.bufferB, 0, sizeof waveStream.bufferB);
  waveStream.playPosition = kWavHeaderBytes;
  if (std::string error = openAndStart(clock); !error.empty()) {
    setErrorText(error);
    return false;
  }
  state.step = PlayStep::rendering;
  return true;
}

// Prepares entries from `entry` on until one plays (or the run ends).
void playFrom(int entry, std::int64_t clock) {
  PlaybackState& state = playbackState;
  for (; entry < entryCount(); ++entry) {
    state.entry = entry;
    state.playBusy = true;
    stopReplay();
    closeStream();
    window->killRenderTimer();
    state.renderState = 0;
    clear_display_frames();
    if (std::string error = readBoxes(); !error.empty()) {
      setErrorText(error);
      break;
    }
    const std::optional<std::string> baseName = songBaseName(fileList.entries[entry]);
    if (!baseName) continue;  // another extension: skipped without a word
    fileList.entries[entry] = *baseName + ".zu";
    state.baseName = *baseName;
    if (startSong(*baseName, clock)) return;
    break;
  }
  endRun();
}

// The song has rendered to its end, or a stop came: complete it and go on.
void finishSong() {
  PlaybackState& state = playbackState;
  request(kReleaseRequest, state.tickCount, "");
  if (state.stopRequest == kStopRequested) return endRun();
  state.stopRequest = 0;
  finishWavHeader(waveStream.renderedEnd);
  if (window->wavExportChecked() && state.renderState == 0) {
    if (std::string error = exportWav(state.baseName + ".wav", waveStream.renderedEnd); !error.empty()) {
      setErrorText(error);
      return endRun();
    }
  }
  releaseScratchBlocks();
  state.step = PlayStep::draining;
}

bool stillRendering() { return playbackState.renderState > 0 && playbackState.stopRequest == 0; }

bool stillDraining() {
  return waveStream.deviceOpen && !window->wavExportChecked() && playbackState.stopRequest == 0;
}

// Carries the waiting run on as far as the state allows.
void continueRun(std::int64_t clock) {
  PlaybackState& state = playbackState;
  if (state.step == PlayStep::rendering && !stillRendering()) finishSong();
  if (state.step == PlayStep::draining && !stillDraining()) {
    if (state.stopRequest == kStopRequested) return endRun();
    playFrom(state.entry + 1, clock);
  }
}

void endRun() {
  PlaybackState& state = playbackState;
  state.step = PlayStep::idle;
  if (!errorTextIsEmpty()) {
    closeStream();
    window->killRenderTimer();
    state.renderState = kRenderingStopped;
    request(kReleaseRequest, state.tickCount, "");
    closeStream();
    window->showFailure(std::string(errorText()));
  }
  releaseScratchBlocks();
  state.playBusy = false;
}

// What Stop, Next, Quit and Close share: the request, the device, the timer, the driver.
void stopPlaying(int stopKind, bool markStopped) {
  PlaybackState& state = playbackState;
  state.stopRequest = stopKind;
  stopReplay();
  closeStream();
  window->killRenderTimer();
  if (markStopped) state.renderState = kRenderingStopped;
  request(kReleaseRequest, state.tickCount, "");
  releaseScratchBlocks();
}

HeardPlayback heardPlayback(std::int64_t clock) {
  HeardPlayback heard{};
  heard.output_image = output_image();
  heard.output_image_bytes = kOutputImageBytes;
  heard.frame_bytes = kOutputFrameBytes;
  heard.play_position = waveStream.playPosition;
  heard.last_fill_clock = waveStream.lastFillClock;
  heard.clock = clock;
  heard.display_fix = window->displayFix();
  heard.tick_count = playbackState.tickCount;
  heard.frames = sound_driver.frames;
  return heard;
}

}  // namespace

void startPlayback(PlayerWindow& playerWindow, WaveDevice& device) {
  window = &playerWindow;
  waveStream.device = &device;
  playbackState = PlaybackState{};
}

void play(std::int64_t clock) {
  PlaybackState& state = playbackState;
  if (state.playBusy) return;
  psg_build_tables();
  clearErrorText();
  playFrom(0, clock);
}

void stop(std::int64_t clock) {
  stopPlaying(kStopRequested, playbackState.renderState > 0);
  continueRun(clock);
}

void next(std::int64_t clock) {
  stopPlaying(kNextRequested, playbackState.renderState > 0);
  continueRun(clock);
}

void quit(std::int64_t clock) {
  stopPlaying(kStopRequested, true);
  continueRun(clock);
  window->endWindow();
}

void closeWindow(std::int64_t clock) { quit(clock); }

void destroyWindow(std::int64_t clock) {
  stopPlaying(kStopRequested, true);
  continueRun(clock);
}

void onRenderTimer(std::int64_t clock) {
  PlaybackState& state = playbackState;
  const std::int32_t countdown = waveStream.closeCountdown;
  waveStream.closeCountdown = countdown - 1;
  if (countdown < 0 && waveStream.deviceOpen) closeStream();
  if (state.replayTick != kNoReplay) {
    replayTicks();
  } else if (state.renderState > 0) {
    renderTicks(ticksOfNextSlice(state.renderState));
  }
  refreshScreen(clock);
  continueRun(clock);
  // Once a run is over and its sound has stopped, every further tick would show the same
  // frame again: the timer rests until the next song (a new display fix refreshes the screen).
  if (state.step == PlayStep::idle && !waveStream.deviceOpen) {
    if (state.replayTick != kNoReplay) finishReplay();  // nothing is left to hear it
    window->killRenderTimer();
  }
}

void refreshScreen(std::int64_t clock) {
  update_frame(heardPlayback(clock));
  window->presentScreen(playbackState.renderState);
}

void onWaveBufferDone(int header, std::int64_t clock) {
  if (std::string error = onBufferDone(header, clock); !error.empty()) {
    setErrorText(error);
    window->showFailure(error);
  }
  continueRun(clock);
}

std::int32_t boxValue(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

void setUnheardChannels(ChannelSet channels) {
  PlaybackState& state = playbackState;
  const bool changed = state.settings.mutedChannels != channels;
  state.settings.mutedChannels = channels;
  // The last song may still sound after its run has ended (WAV Export moves on once a song
  // has rendered): it renders again as long as the device plays it.
  if (changed && waveStream.deviceOpen && state.stopRequest == 0 && !state.baseName.empty()) startReplay();
}
