// Writes the fuzzers' seed corpus into a directory, one input (see fuzz_files.h) per file:
// songs like those the tests assemble, each with its companion file, per-song settings and
// configuration; and each song file named on the command line packed with the companion file
// it names and the settings file beside it.
//
//   write_seed_corpus DIRECTORY [SONG.zu ...]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/song_render_values.h"
#include "every_voice_song.h"
#include "fuzz_files.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitUsage = 2;

struct Seed {
  std::string name;
  std::vector<std::string> files;  // in the order of FuzzFile
};

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// `count` values from `first` on, one apart and starting over every fourth value.
std::string valuesLine(int count, const std::string& first) {
  std::string line;
  for (int index = 0; index < count; ++index) {
    std::string value = first;
    value.back() = static_cast<char>(value.back() + index % 4);
    line += value + (index + 1 < count ? " " : "");
  }
  return line;
}

// Every key of the per-song settings: percentages for the PSG and PCM pans, attenuation steps
// for the FM pans.
std::string everyKeySettings(const std::string& percent, const std::string& steps, const std::string& loop,
                             const std::string& fadeStart, const std::string& fade) {
  return settingsEntry(kPsgPanKey, valuesLine(2 * kPsgToneChannels, percent)) +
         settingsEntry(kFmPanKey, valuesLine(2 * kFmInstruments, steps)) +
         settingsEntry(kFmDrumsPanKey, valuesLine(2 * kFmDrums, steps)) +
         settingsEntry(kPcmPanKey, valuesLine(2 * kPcmVoiceCount, percent)) + settingsEntry(kSongLoopKey, loop) +
         settingsEntry(kFadeStartKey, fadeStart) + settingsEntry(kFadeKey, fade);
}

// Pans of every kind, a loop count and a fade that ends inside the rendered ticks.
const std::string kEveryKeySettings = everyKeySettings("60", "1", "3", "1", "2");
// Every value far beyond 32 bits.
const std::string kHugeNumber = "99999999999990";
const std::string kHugeSettings = everyKeySettings(kHugeNumber, kHugeNumber, kHugeNumber, kHugeNumber, kHugeNumber);

const std::string kEveryKeyConfig =
    settingsEntry(kWavExportKey, "0") + settingsEntry(kDisplayFixKey, "3") + settingsEntry(kMasterVolumeKey, "120") +
    settingsEntry(kConfigLoopKey, "1") + settingsEntry(kPsgVolumeKey, "200") + settingsEntry(kFmVolumeKey, "150") +
    settingsEntry(kPcmVolumeKey, "300") + settingsEntry(kDisplayColorKey, "4");

Seed songSeed(const std::string& name, const SongBuilder& song, const std::vector<std::uint8_t>& companion = {},
              const std::string& settings = {}, const std::string& config = {}) {
  return {name, {textOf(song.bytes()), textOf(companion), settings, config}};
}

// Songs of every format version with every table the version has, playing their samples.
SongBuilder everyTableSong(int version) {
  SongBuilder song;
  song.version = version;
  song.companion_name = "DATA";
  song.pcm_voice_count = 4;
  song.adpcm_mask = 0x03;
  song.sample_mask = 0x04;
  song.samples = {{2, 100, 0x83, "KICK"}, {1, 7, 0x01, "SNRE"}, {3, 245, 0x00, "LOOP"}};
  song.loop_markers = {{0x3005, 0xFB, 0xFF}, {0x3000 + 6 + 6 + 1, 0xF9, 0xFF}};
  song.stream_instrument = 0x50;
  song.macros = {{{0x50, 0x11}}, {{0xE0, 0x51, 0x22}}};
  song.command({0xC8, 0x40, 0x00, 0xC9, 0x7F, 0x01, 0xA2, 0x3F, 0x02, 0x90, 0xE1}).end_tick();
  for (int tick = 0; tick < 30; ++tick) song.end_tick();
  return song.command({0xFE});
}

// The packed FM note stream: mask frames, rests and note frames, then the stream turned off.
SongBuilder fmStreamSong() {
  SongBuilder song;
  song.command({0xAD, 0x09, 0x0F, 0x40, 0x80, 0x20});
  song.end_tick();
  song.command({0xFF, 0xFF, 0xFF});
  for (std::uint8_t frame : {0x30, 0x8F, 0x44, 0xF0, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x10}) {
    song.command({frame, 0x55}).end_tick();
  }
  song.command({0x00, 0xFF, 0xAD, 0x00, 0xFF});
  return song.command({0xFE});
}

// Every command of the interpreter at least once.
SongBuilder everyCommandSong() {
  SongBuilder song;
  song.macros = {{{0x50, 0x11, 0xE1, 0x50, 0x22}}, {{0x51, 0x33}}};
  song.macros.resize(20, TestMacro{{0x52, 0x01}});
  song.command({0x0E, 0x20, 0x20, 0x10, 0x30, 0x45, 0x4D, 0x0A, 0x40, 0x10});
  song.command({0x50, 0x3F, 0x58, 0x01, 0x60, 0x00, 0x02, 0x68, 0x00, 0x01, 0x20, 0x70, 0x00, 0x30});
  song.command({0x78, 0x00, 0x40, 0x00, 0x81, 0x3F, 0x00, 0x00, 0x03, 0x89, 0x3F, 0x00, 0x00, 0x04});
  song.command({0x90, 0x9F, 19, 0xE0, 0xA3, 0x3F, 0x00, 0x40, 0xA8, 1, 2, 3, 4, 5, 6, 7, 8});
  song.command({0xA9, 0x0F, 0xAA, 0xF0, 0xAB, 0xFF, 0xAC, 0xAF, 0xAE});
  for (int channel = 0; channel < 9; ++channel) song.command({0x40, 0x8F});
  song.command({0xB4, 0x3F, 0x00, 0xBC, 0x20, 0xC5, 0x80, 0xCE, 0x40, 0x00});
  song.command({0xD1, 0x10, 0x2F, 0x20, 0x3F, 0xDA, 0x40, 0x8F, 0x41, 0x8F, 0x42, 0x8F, 0xF0, 0xFC});
  song.end_tick();
  for (int tick = 0; tick < 20; ++tick) song.end_tick();
  return song.command({0xFE});
}

// A looped section: with the settings' loop count it plays four times.
SongBuilder loopSong() {
  SongBuilder song;
  song.command({0x40, 0xFE, 0x48, 0x0F, 0xFF, 0xFF, 0x4A, 0x10, 0x4D, 0x08, 0xFF, 0xFD, 0x00, 0x00, 0x00});
  return song;
}

// Waveform and sample voices with no samples: they read the PSG noise table.
SongBuilder noiseTableSong() {
  SongBuilder song;
  song.sample_mask = 0x0C;
  song.command({0x80, 0x3F, 0x05, 0x00, 0x08, 0x82, 0x3F, 0x00, 0x00, 0x10, 0xA3, 0x3F, 0x07, 0xF0});
  for (int tick = 0; tick < 10; ++tick) song.end_tick();
  return song;
}

// Ticks that read most of their byte budget through macros of nine-channel note writes, in a
// loop (short in the seed: each such tick is slow under the sanitizers).
SongBuilder busyTicksSong() {
  SongBuilder song;
  song.macros = {nine_channel_notes_macro(13)};
  song.commands.assign(60, 0xE0);
  song.end_tick();
  return song.command({0xFD, 0x00, 0x00, 0x00});
}

std::vector<Seed> builtInSeeds() {
  std::vector<Seed> seeds = {
      songSeed("every-voice", every_voice_song(120), every_voice_samples(), kEveryKeySettings, kEveryKeyConfig),
      {"every-voice-without-settings", {textOf(every_voice_song(30).bytes()), textOf(every_voice_samples())}},
      songSeed("fm-stream", fmStreamSong()),
      songSeed("every-command", everyCommandSong()),
      songSeed("loop", loopSong(), {}, "* Loop\r\n3\r\n"),
      songSeed("noise-table", noiseTableSong()),
      songSeed("busy-ticks", busyTicksSong(), {}, "* Loop\r\n30\r\n"),
      songSeed("huge-settings", every_voice_song(60), every_voice_samples(), kHugeSettings),
      songSeed("junk-settings", loopSong(), {}, "* Loop\r\n\x01\x02\xff*\r\n* Fade out time\r\n",
               "* Display Fix\r\n99999999999\r\n* Master Volume\r\n4294967296\r\n"),
  };
  for (int version = 0; version <= 4; ++version) {
    seeds.push_back(songSeed("version-" + std::to_string(version), everyTableSong(version),
                             std::vector<std::uint8_t>(6 * 256, 0x5A), "* Fade out start time\r\n2\r\n"));
  }
  return seeds;
}

// A song file with the companion file it names and the settings file beside it.
Seed songFileSeed(const fs::path& song) {
  const std::string songBytes = readFile(song);
  fs::path settings = song;
  settings.replace_extension(".txt");
  return {song.stem().string(),
          {songBytes, readFile(song.parent_path() / (companionNameOf(songBytes) + kCompanionExtension)), readFile(settings)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY [SONG.zu ...]\n", argv[0]);
    return kExitUsage;
  }
  const fs::path directory = argv[1];
  fs::create_directories(directory);
  std::vector<Seed> seeds = builtInSeeds();
  for (int index = 2; index < argc; ++index) seeds.push_back(songFileSeed(argv[index]));
  for (const Seed& seed : seeds) {
    write_test_file(directory / ("seed-" + seed.name), packFuzzFiles(seed.files));
  }
  std::printf("wrote %zu seeds into %s\n", seeds.size(), directory.c_str());
  return 0;
}
