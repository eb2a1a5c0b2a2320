// Renders a dense song (all 20 voices busy) through the real export path and reports how
// many times faster than real time it runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/player_config.h"
#include "playback/song_export.h"
#include "song_builder.h"

namespace {

constexpr int kSongTicks = 3600;  // about one minute
constexpr int kTicksPerNote = 15;

// Three PSG channels (tone, tone with noise, envelope), six FM melodic channels and the five
// drums, three waveform voices, three looped sample voices and two ADPCM voices.
SongBuilder dense_song() {
  SongBuilder song;
  song.companion_name = "DENSE";
  song.pcm_voice_count = 8;
  song.sample_mask = 0x38;
  song.adpcm_mask = 0xC0;
  song.samples = {{1, 245, 0, "SINE"}, {4, 245, 0, "LOOP"}, {8, 245, 0x00, "AD4B"}, {8, 245, 0x80, "AD2B"}};
  song.loop_markers = {{0x3000 + 6 + 8 + 1, 0xF9, 0xFF}};  // sample 1 loops its last two blocks
  song.command({0x47, 0xA8, 0x46, 0x07, 0x4B, 0x40, 0x4D, 0x0E, 0x48, 0x0F, 0x49, 0x0D, 0x4A, 0x10,
                0x36, 0x02, 0x37, 0x22, 0x38, 0x22, 0x16, 0x20, 0x26, 0x05, 0x17, 0x50, 0x27, 0x05,
                0x18, 0xC0, 0x28, 0x01});
  for (int tick = 0; tick < kSongTicks; ++tick) {
    if (tick % kTicksPerNote == 0) {
      const int step = tick / kTicksPerNote;
      const auto pitch = [step](int channel) { return static_cast<std::uint8_t>(0x40 + (step * 5 + channel * 7) % 96); };
      song.command({0x40, pitch(0), 0x42, static_cast<std::uint8_t>(pitch(1) / 2), 0x44, pitch(2)});
      for (std::uint8_t channel = 0; channel < 6; ++channel) {
        song.command({static_cast<std::uint8_t>(0x30 + channel), static_cast<std::uint8_t>(0x10 * (channel + 1) + 2),
                      static_cast<std::uint8_t>(0x10 + channel), pitch(channel),
                      static_cast<std::uint8_t>(0x20 + channel), 0x00,
                      static_cast<std::uint8_t>(0x20 + channel), static_cast<std::uint8_t>(0x18 + (channel & 1) * 2)});
      }
      song.command({0x0E, 0x20, 0x0E, 0x3F});
      for (std::uint8_t voice = 0; voice < 3; ++voice) {
        song.command({static_cast<std::uint8_t>(0x80 + voice), 0x30, 0x00, static_cast<std::uint8_t>(pitch(voice) * 4), 0x02});
        song.command({static_cast<std::uint8_t>(0xA3 + voice), 0x30, 0x01, static_cast<std::uint8_t>(0x60 + voice * 16)});
      }
      song.command({0xCE, 0x40, 0x02, 0xCF, 0x40, 0x03});
    }
    song.end_tick();
  }
  song.command({0xFE});
  return song;
}

std::vector<std::uint8_t> dense_samples() {
  std::vector<std::uint8_t> data(21 * 256);
  for (std::size_t index = 0; index < data.size(); ++index) {
    data[index] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(index) * 0.0245) + (index * 13) % 17);
  }
  return data;
}

void BM_RenderDenseSong(benchmark::State& state) {
  const std::filesystem::path directory = make_test_directory("render-bench");
  write_test_file(directory / "dense.zu", dense_song().bytes());
  write_test_file(directory / "DENSE.zup", dense_samples());
  const std::string base_name = (directory / "dense").string();
  playerSettings = PlayerSettings{};
  playerSettings.loopCount = 0;
  for (auto _ : state) {
    const std::string error = exportSong(base_name, (directory / "dense.wav").string(), {});
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  const double song_seconds = lastExportTicks() / 59.94;
  state.counters["song_seconds"] = song_seconds;
  state.counters["times_real_time"] =
      benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(directory.parent_path());
}

BENCHMARK(BM_RenderDenseSong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
