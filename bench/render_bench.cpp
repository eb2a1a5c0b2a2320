// Renders the dense demo song (all 20 voices busy, built from examples/) through the real
// export path and reports how many times faster than real time it runs.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "playback/song_export.h"

namespace {

void BM_RenderDenseSong(benchmark::State& state) {
  const std::filesystem::path song = std::filesystem::path(ZUWIN_DEMO_SONG_DIRECTORY) / "dense.zu";
  const std::filesystem::path wav = std::filesystem::temp_directory_path() / "zuwin-render-bench.wav";
  ExportOptions options;
  options.playbackSettings.loopCount = 0;
  for (auto _ : state) {
    const std::string error = exportSong(song.string(), wav.string(), options);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  const double song_seconds = lastSongReport().renderedTicks / 59.94;
  state.counters["song_seconds"] = song_seconds;
  state.counters["times_real_time"] =
      benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(wav);
}

BENCHMARK(BM_RenderDenseSong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
