/*
 * Holds the one driver instance and serves its request entry point: a negative count releases the
 * chips, zero loads a song, and a positive count renders ticks. Each rendered tick decodes the FM
 * stream frame, runs the command loop, post-processes the FM channels, then mixes from sources and
 * volumes gathered out of sound_driver. Rendering stops when a tick ends the song, at the end
 * tick, or at the renderable limit. An ended song destroys its chips, so later render requests
 * return 0. interpret_to_end runs the same frame and command steps without chips or mixing, to
 * count a song's ticks.
 */
#include "driver/sound_driver.h"

#include <algorithm>
#include <chrono>

#include "driver_internal.h"
#include "synth/opll_chip.h"

SoundDriver sound_driver;

namespace {

// The steady clock is monotonic, so tick timings are not thrown off by wall-clock changes.
std::int64_t microseconds_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// No song reaches this tick: its end tick is always below it. The whole-song buffers have
// room for every tick before it.
constexpr int kRenderableTicks = static_cast<int>(kEndTickLimit);

MixerVolumes mixer_volumes() {
  const SongRenderValues& values = sound_driver.values;
  MixerVolumes volumes{};
  volumes.master_volume = values.master_volume;
  volumes.psg_volume = values.psg_volume;
  volumes.fm_volume = values.fm_volume;
  volumes.pcm_volume = values.pcm_volume;
#if ZUWIN_STEREO
  volumes.psg_pan = values.psg_pan;
  volumes.pcm_pan = values.pcm_pan;
#endif
  volumes.fade_start_seconds = values.fade_start_seconds;
  volumes.fade_seconds = values.fade_seconds;
  volumes.muted_channels = values.muted_channels;
  volumes.mutes_hold = values.mutes_hold;
  return volumes;
}

TickSources tick_sources(DisplayFrame& frame) {
  SoundDriver& driver = sound_driver;
  const LoadedSong& song = driver.song;
  TickSources sources{};
  sources.chips = driver.chips;
  sources.psg = &driver.psg;
  sources.pcm_voices = driver.pcm_voices;
  sources.adpcm_voices = driver.adpcm_voices;
  sources.adpcm_mask = driver.adpcm_mask;
  sources.sample_mask = driver.sample_mask;
  sources.restart_mask = &driver.restart_mask;
  // A song without a companion file has no sample image, so the mixer reads the PSG noise table in
  // its place.
  sources.samples.sample_image = song.sample_image != nullptr ? song.sample_image : psg_noise_table();
  sources.samples.sample_image_size = song.sample_image != nullptr ? song.sample_image_size : kPsgNoiseTableSize;
  sources.samples.samples = song.samples;
  sources.samples.block_chain = song.block_chain;
  sources.samples.pcm_level = song.pcm_level;
  sources.pcm_rows = frame.rows + kFirstPcmDisplayRow;
  return sources;
}

// Interprets and renders one tick. Returns true when the song ends in it.
bool render_tick(int tick) {
  DisplayFrame& frame = sound_driver.frames[tick];
  // Records the highest frame written, so clear_display_frames resets only the frames that
  // rendering touched.
  sound_driver.frames_in_use = std::max(sound_driver.frames_in_use, tick + 1);
  mixer_begin_tick(tick);
  decode_fm_stream_frame();
  const bool song_ended = run_command_loop();
  post_process_fm_channels(frame);
  mixer_render_tick(tick, tick_sources(frame), mixer_volumes());
  return song_ended;
}

// Counts a tick that did not end the song; true when the song ends there, at its end tick
// (at or past it: an end tick of 0 renders one tick).
bool count_tick(int& tick) {
  // Example: with end_tick 3, ticks 0, 1 and 2 render, and the count reaching 3 ends the song.
  // With end_tick 0, tick 0 still renders before the count ends it.
  ++tick;
  if (tick < sound_driver.values.end_tick) return false;
  sound_driver.ending = SongEnding::end_tick;
  return true;
}

bool tick_is_renderable(int tick) { return tick >= 0 && tick < kRenderableTicks; }

int render(int ticks, int& tick) {
  if (!sound_driver.chips_exist) return 0;
  bool song_ended = false;
  // Starts at 1, so a request for zero ticks returns a nonzero duration and does not look like an
  // ended song.
  std::int64_t tick_microseconds = 1;
  for (int rendered = 0; rendered < ticks && !song_ended; ++rendered) {
    if (!tick_is_renderable(tick)) {
      sound_driver.ending = SongEnding::end_tick;
      song_ended = true;
      break;
    }
    const std::int64_t start = microseconds_now();
    song_ended = render_tick(tick);
    tick_microseconds = std::max<std::int64_t>(1, microseconds_now() - start);
    if (song_ended) break;  // the tick that ends the song is not counted
    song_ended = count_tick(tick);
  }
  if (song_ended) {
    destroy_chips();
    return 0;
  }
  // Clamped, so an extremely long tick still fits the int return value.
  return static_cast<int>(std::min<std::int64_t>(tick_microseconds, INT32_MAX));
}

}  // namespace

void write_chip_register(std::uint32_t reg, std::uint8_t value) {
  // Every chip that exists gets the same register write.
  for (int index = 0; index < kFmChipCount; ++index) {
    if (sound_driver.chips[index] != nullptr) opll::write_register(sound_driver.chips[index], reg, value);
  }
}

void destroy_chips() {
  SoundDriver& driver = sound_driver;
  for (OpllChip*& chip : driver.chips) {
    if (chip != nullptr) opll::destroy(chip);
    chip = nullptr;
  }
  driver.chips_exist = false;
}

int request(int n, int& tick, const std::string& path) {
  if (n < 0) {
    destroy_chips();
    return 0;
  }
  if (n == 0) {
    load_song(path);
    return 0;
  }
  return render(n, tick);
}

void clear_display_frames() {
  std::fill(sound_driver.frames, sound_driver.frames + sound_driver.frames_in_use, DisplayFrame{});
  sound_driver.frames_in_use = 0;
}

int interpret_to_end() {
  // Chips are destroyed first, so nothing can render until the song is loaded again; loading
  // recreates them.
  destroy_chips();
  int tick = 0;
  for (;;) {
    if (!tick_is_renderable(tick)) {
      sound_driver.ending = SongEnding::end_tick;
      return tick;
    }
    decode_fm_stream_frame();
    if (run_command_loop() || count_tick(tick)) return tick;
  }
}
