// Feeds songs decoded from the fuzzer's bytes (structured_song_decoder.h) to the player as
// the files of one run: the song, its companion sample file, its settings file and the
// configuration file. Where random bytes rarely get past a song's header, these songs carry
// the player into the sample voices, rhythm mode, macros, loops and the FM stream; a share of
// them is damaged on purpose. Most inputs are played as Play plays a song, now and then with
// channels muted; the others are exported, rendered or measured as the command line does it,
// with its options, an export into an output that the input picks among new and existing
// files, links, folders and the song's own files. Play, an export and a render stop after
// kRenderedTicks ticks. A crash, a sanitizer report or an input that runs past libFuzzer's
// -timeout is a fault of the player.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "player_runs.h"
#include "structured_song_decoder.h"
#include "work_directory.h"

namespace {

constexpr int kRenderedTicks = 120;  // two seconds: a decoded song, or a short one and its loops

// Where a command's progress reports go: nowhere, as long as they can be made.
void ignoreProgress(int, int) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareSynthesis();
  createWorkDirectory();
  // Exports to standard output write there; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodedSong song = decodeStructuredSong({data, size});
  writeInputFiles(viewsOf(song.files), song.nameCase);
  if (!song.command) {
    playSongFiles(kRenderedTicks, song.mutedChannels);
    return 0;
  }
  ExportOptions& options = song.commandOptions;
  options.tickLimit = kRenderedTicks;
  if (song.reportsProgress) options.progress = ignoreProgress;
  runSongCommand(*song.command, song.songNaming, options, song.mutedChannels, prepareOutput(song.output));
  return 0;
}
