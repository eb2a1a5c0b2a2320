// Feeds arbitrary bytes to the player as the files of one Play run, packed as fuzz_files.h
// describes: the song, its companion sample file, its per-song settings file and the
// configuration file. Each input is loaded and rendered for at most kRenderedTicks ticks and
// released, as Play does with a song. A crash, a sanitizer report or an input that runs past
// libFuzzer's -timeout is a fault of the player: no file may crash or hang it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_files.h"
#include "player_runs.h"
#include "work_directory.h"

namespace {

constexpr int kRenderedTicks = 600;  // ten seconds of song

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  createWorkDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's first call, with no bytes, counts no coverage: what runs once, as the building
  // of the synthesis's tables, is left to the first counted run.
  if (size == 0) return 0;
  writeInputFiles(splitFuzzFiles(std::string_view(reinterpret_cast<const char*>(data), size)));
  playSongFiles(kRenderedTicks);
  forgetInputFiles();
  return 0;
}
