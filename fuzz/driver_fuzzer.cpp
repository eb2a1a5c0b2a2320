// Runs the driver alone on songs decoded from the fuzzer's bytes (structured_song_decoder.h):
// the load of the song and its companion file, then the command interpreter for up to
// kInterpretedTicks ticks, with the loop count and end of the song's settings file, without
// chips, mixing or display. Some forty times as many songs a second as the full fuzzer
// renders reach the loader's tables and every command; a crash, a sanitizer report or an
// input that runs past libFuzzer's -timeout is a fault of the driver.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "driver/sound_driver.h"
#include "playback/song_settings.h"
#include "structured_song_decoder.h"
#include "work_directory.h"

namespace {

constexpr int kInterpretedTicks = 600;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  createWorkDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DecodedSong song = decodeStructuredSong({data, size});
  writeInputFiles(viewsOf(song.files), song.nameCase, song.oddFile);
  int tick = 0;
  clearErrorText();
  request(kLoadRequest, tick, songPath());
  if (errorTextIsEmpty() && loadSongSettings(songBase(), sound_driver.song.pcm_voice_count, PlaybackSettings{}.loopCount).empty()) {
    sound_driver.values = songRenderValues(PlaybackSettings{}, songSettings);
    sound_driver.values.end_tick = std::min(sound_driver.values.end_tick, kInterpretedTicks);
    interpret_to_end();
  }
  request(kReleaseRequest, tick, "");
  releaseScratchBlocks();
  forgetInputFiles();
  return 0;
}
