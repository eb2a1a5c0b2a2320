#include "driver/sound_driver.h"

#include <algorithm>
#include <chrono>

#include "driver_internal.h"
#include "playback/song_settings.h"
#include "synth/opll_chip.h"

SoundDriver sound_driver = [] {
  SoundDriver driver{};
  driver.song.stream_instrument = kStartupStreamInstrument;
  return driver;
}();

namespace {

std::int64_t microseconds_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Interprets and renders one tick. Returns true when the song ends in it.
bool render_tick(int tick) {
  SoundDriver& driver = sound_driver;
  mixer_begin_tick(tick);
  decode_fm_stream_frame();
  const bool song_ended = run_command_loop();
  mixer_render_tick(tick, driver.chips, kFmChipCount);
  return song_ended;
}

int render(int ticks, int& tick) {
  if (!sound_driver.chips_exist) return 0;
  bool song_ended = false;
  std::int64_t tick_microseconds = 1;
  for (int rendered = 0; rendered < ticks && !song_ended; ++rendered) {
    if (tick >= kDisplayHistoryTicks) {  // no room left to record this tick
      song_ended = true;
      break;
    }
    const std::int64_t start = microseconds_now();
    song_ended = render_tick(tick);
    tick_microseconds = std::max<std::int64_t>(1, microseconds_now() - start);
    if (song_ended) break;  // the tick that ends the song is not counted
    ++tick;
    song_ended = tick >= songSettings.endTick;
  }
  if (song_ended) {
    destroy_chips();
    return 0;
  }
  return static_cast<int>(std::min<std::int64_t>(tick_microseconds, INT32_MAX));
}

}  // namespace

void write_chip_register(std::uint32_t reg, std::uint8_t value) {
  for (int index = 0; index < kFmChipCount; ++index) {
    opll::write_register(sound_driver.chips[index], reg, value);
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
