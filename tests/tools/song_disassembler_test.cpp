// The disassembler: its print of a song assembles back into the same song file and companion
// file, byte for byte, whatever the song uses; and the print reads as source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song_assembler/assembler.h"
#include "song_assembler/disassembler.h"
#include "song_builder.h"

namespace {

class SongRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Writes the song and its companion file as a player would find them.
  std::filesystem::path write_song(const AssembledSong& song) {
    const std::filesystem::path path = directory_ / "song.zu";
    write_test_file(path, song.song);
    if (!song.companion.empty()) write_test_file(directory_ / (song.companion_name + ".zup"), song.companion);
    return path;
  }

  // Prints the song and assembles the print; the result must equal the song.
  std::string expect_round_trip(const AssembledSong& song, const std::filesystem::path& path) {
    const Disassembly dump = disassemble(song.song, path);
    EXPECT_EQ(dump.error, "");
    const AssembledSong again = assemble_source(dump.source, "dump", directory_);
    EXPECT_EQ(again.error, "") << dump.source;
    EXPECT_EQ(again.song, song.song) << dump.source;
    EXPECT_EQ(again.companion, song.companion);
    return dump.source;
  }

  std::filesystem::path directory_;
};

struct SourceCase {
  const char* name;
  const char* source;
};

class SourceRoundTrip : public SongRoundTrip, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRoundTrip, ThePrintAssemblesIntoTheSameBytes) {
  const AssembledSong song = assemble_source(GetParam().source, "song.zus", directory_);
  ASSERT_EQ(song.error, "");
  expect_round_trip(song, write_song(song));
}

INSTANTIATE_TEST_SUITE_P(
    Songs, SourceRoundTrip,
    testing::Values(
        SourceCase{"EveryCommand", R"(
companion ALL
reserved 7
wave W shape saw
sample S blocks 2 flags 0x85
macro m0
  psg 7, 0xB8
end
    fm 0x30, 0x12 | psg 13, 0x0E | pcm_vol 1, 20 | pcm_wave 2, W | pcm_period 3, 1234
    pcm_period_vol 4, a4, 30 | pcm_wave_vol 5, 1, 40 | pcm_wave_period 6, 2, 5000
    pcm_note 7, 63, 3, 1000 | pcm_restart_note 0, 1, 2, 3 | call m0 | call 20 | call_long 0 | call_long 200
    sample_start 1, 2, S, 4 | user_instrument 1, 2, 3, 4, 5, 6, 7, 8 | sample_mask 0xFF | adpcm_mask 3
    restart_mask 4 | sample_play 2, 5, S | pcm_vol_alt 3, 6 | pcm_period8 4, 7 | adpcm_start 5, 64, S
    pcm_notes 400/12 | pcm_notes 4/0 8/1 12/2 16/3 20/4 24/5 28/6 16380/15
    fm_notes c4:15 | fm_notes - off 0x12/0x34 a4:3 b4:4 c5:5 d5:6 e5:7 f5:8
    bytes 0xAC, 0xAF, 0xF0, 0xFC
    tick 3
    jump 1, 0x0123
    end_song
)"},
        SourceCase{"EveryFrameForm", R"(
stream_instrument 0x21
    stream 3 c4 - e4:7
    tick
    frame off - -
    tick 2
    frame - e4 -
    tick
    frame mask c4 e4 -
    tick
    frame mask 0xF1 c4 - -
    tick
    frame rest 4
    tick 4
    frame count 6 c4 d4 e4
    tick
    frame - - -
    tick
    frame stop
    tick
    stream 9 c4 d4 e4 f4 g4 a4 b4 c5 -
    tick
    frame mask c4 - - - - - - c5 -
    tick
    stream 0
    end_song
)"},
        SourceCase{"OldVersionsAndRawFields", R"(
version 2
title_bytes 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42
companion_bytes 0x41, 0x20, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20
sample S blocks 1
macro a at 0x6400
  tick
  psg 8, 1
end
macro b
  fm_notes c4:1
end
    call a | call b
    end_song
)"},
        SourceCase{"VersionZero", R"(
version 0
companion Z
sample Z blocks 3 flags 0x80
    psg 0, 1
)"},
        SourceCase{"LoopMarkersAndLabels", R"(
title "テスト"
companion LOOPS
sample A blocks 3
sample B blocks 4
loop B from 1
loop_marker 0x3001, 0x12, 0x34
loop A from 0
start:
    psg 0, 1
    tick
middle:
    stream 2 c4 d4
    tick
    jump middle
    jump start
)"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST_F(SongRoundTrip, ThePrintShowsTitleTicksFramesAndLabels) {
  const AssembledSong song = assemble_source("title \"テスト\"\nloop:\n stream 2 c4 -\n tick 3\n psg 0, 1\n jump loop\n",
                                             "song.zus", directory_);
  ASSERT_EQ(song.error, "");
  const std::string print = expect_round_trip(song, write_song(song));
  for (const char* line : {"title \"テスト\"\n", "; tick 0, 0.00 s\n", "L1:\n    stream 2 c4:15 -\n", "    tick 2   ; ticks 1-2\n",
                           "; tick 3, 0.05 s\n    psg 0, 0x01\n    jump L1\n"}) {
    EXPECT_NE(print.find(line), std::string::npos) << line << "\nin\n" << print;
  }
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DemoSongRoundTrip : public SongRoundTrip, public testing::WithParamInterface<const char*> {};

// The demo songs as the build made them, with their samples from their companion files.
TEST_P(DemoSongRoundTrip, ThePrintAssemblesIntoTheSameFiles) {
  const std::filesystem::path directory = ZUWIN_DEMO_SONG_DIRECTORY;
  const std::filesystem::path path = directory / (std::string(GetParam()) + ".zu");
  AssembledSong song;
  song.song = file_bytes(path);
  ASSERT_FALSE(song.song.empty()) << path;
  const std::string companion_name(reinterpret_cast<const char*>(song.song.data()) + 48, 8);
  song.companion = file_bytes(directory / (companion_name.substr(0, companion_name.find(' ')) + ".zup"));
  ASSERT_FALSE(song.companion.empty());
  expect_round_trip(song, path);
}

INSTANTIATE_TEST_SUITE_P(Examples, DemoSongRoundTrip, testing::Values("lighthouse", "dense"));

}  // namespace
