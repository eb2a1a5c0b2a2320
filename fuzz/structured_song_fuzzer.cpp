// Feeds songs decoded from the fuzzer's bytes (structured_song_decoder.h) to the player as
// the files of one run: the song, its companion sample file, its settings file and the
// configuration file. Where random bytes rarely get past a song's header, these songs carry
// the player into the sample voices, rhythm mode, macros, loops and the FM stream; a share of
// them is damaged on purpose. Most inputs are played as Play plays a song, every fourth
// (by its length) is exported as the command line exports one, now and then with channels
// muted; either renders at most kRenderedTicks ticks. A crash, a sanitizer report or an input that runs past libFuzzer's
// -timeout is a fault of the player.

#include <cstddef>
#include <cstdint>

#include "player_runs.h"
#include "structured_song_decoder.h"
#include "work_directory.h"

namespace {

constexpr int kRenderedTicks = 120;  // two seconds: a decoded song, or a short one and its loops
constexpr std::size_t kExportedShare = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareSynthesis();
  createWorkDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DecodedSong song = decodeStructuredSong({data, size});
  writeInputFiles(viewsOf(song.files));
  if (size % kExportedShare == 0) {
    exportSongFiles(kRenderedTicks, song.mutedChannels);
  } else {
    playSongFiles(kRenderedTicks, song.mutedChannels);
  }
  return 0;
}
