// The disassembler: its print of a song assembles back into the same song file and companion
// file, byte for byte, whatever the song uses; and the print reads as source.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/song_format.h"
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
    const Disassembly dump = disassemble(song.song, path, directory_);
    EXPECT_EQ(dump.error, "");
    EXPECT_THAT(dump.warnings, testing::IsEmpty());
    const AssembledSong again = assemble_source(dump.source, "dump", directory_);
    EXPECT_THAT(again.errors, testing::IsEmpty()) << dump.source;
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

void PrintTo(const SourceCase& song, std::ostream* out) { *out << song.name; }

class SourceRoundTrip : public SongRoundTrip, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRoundTrip, ThePrintAssemblesIntoTheSameBytes) {
  const AssembledSong song = assemble_source(GetParam().source, "song.zus", directory_);
  ASSERT_THAT(song.errors, testing::IsEmpty());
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
  ASSERT_THAT(song.errors, testing::IsEmpty());
  const std::string print = expect_round_trip(song, write_song(song));
  for (const char* line : {"    title \"テスト\"\n", "; tick 0, 0.00 s\n", "L1:\n    stream 2 c4:15 -\n", "    tick 2   ; ticks 1-2\n",
                           "; tick 3, 0.05 s\n    psg 0, 0x01\n    jump L1\n"}) {
    EXPECT_NE(print.find(line), std::string::npos) << line << "\nin\n" << print;
  }
}

// The command stream of a song built byte by byte, with the FM stream's frames packed as the
// driver reads them: a nibble fills the low half of the last byte begun by a nibble, when that
// half is free, else begins a byte; notes are a loudness nibble and a pitch byte.
class StreamBytes {
 public:
  StreamBytes& bytes(std::initializer_list<std::uint8_t> more) {
    bytes_.insert(bytes_.end(), more);
    return *this;
  }
  StreamBytes& nibble(std::uint8_t value) {
    if (free_low_half_) {
      bytes_[*free_low_half_] |= value;
      free_low_half_.reset();
    } else {
      free_low_half_ = bytes_.size();
      bytes_.push_back(static_cast<std::uint8_t>(value << 4));
    }
    return *this;
  }
  StreamBytes& note(std::uint8_t loudness, std::uint8_t pitch) { return nibble(loudness).bytes({pitch}); }
  StreamBytes& stream_start(std::uint8_t channels) {
    free_low_half_.reset();
    return bytes({0xAD, channels});
  }
  const std::vector<std::uint8_t>& all() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::size_t> free_low_half_;
};

// The operand bytes that follow each opcode, as the song format defines them (0xAD and 0xFD
// have operands of their own).
int operand_bytes(std::uint8_t opcode) {
  struct OpcodeRange {
    std::uint8_t first;
    std::uint8_t last;
    int operand_bytes;
  };
  constexpr OpcodeRange kRanges[] = {
      {0x00, 0x5F, 1}, {0x60, 0x67, 2}, {0x68, 0x6F, 3}, {0x70, 0x77, 2}, {0x78, 0x7F, 3}, {0x80, 0x8F, 4},
      {0x90, 0x9E, 0}, {0x9F, 0x9F, 1}, {0xA0, 0xA7, 3}, {0xA8, 0xA8, 8}, {0xA9, 0xAB, 1}, {0xAC, 0xAC, 0},
      {0xAE, 0xAE, 18}, {0xAF, 0xAF, 0}, {0xB0, 0xB7, 2}, {0xB8, 0xC7, 1}, {0xC8, 0xCF, 2}, {0xE0, 0xFF, 0}};
  if (opcode >= 0xD0 && opcode <= 0xD7) return 2 * (opcode - 0xCF);  // packed PCM notes for voices 0 up
  if (opcode >= 0xD8 && opcode <= 0xDF) return 2 * (opcode - 0xD7);  // FM note pairs for channels 0 up
  for (const OpcodeRange& range : kRanges) {
    if (opcode >= range.first && opcode <= range.last) return range.operand_bytes;
  }
  ADD_FAILURE() << "no operands known for opcode " << int{opcode};
  return 0;
}

// Every opcode with operands of a pattern that runs through the byte values.
void append_every_opcode(StreamBytes& stream) {
  for (int opcode = 0x00; opcode <= 0xFE; ++opcode) {
    if (opcode == 0xAD || opcode == 0xFD) continue;
    stream.bytes({static_cast<std::uint8_t>(opcode)});
    for (int operand = 0; operand < operand_bytes(static_cast<std::uint8_t>(opcode)); ++operand) {
      stream.bytes({static_cast<std::uint8_t>(opcode * 31 + operand * 17 + 5)});
    }
  }
}

// Every frame form, over ticks, the nibbles of one tick's frame sharing bytes with the next.
void append_every_frame_form(StreamBytes& stream) {
  stream.stream_start(3).nibble(7 + 3).note(15, 0x40).note(9, 0x50).note(3, 0x60);  // three notes at once
  stream.bytes({0x40, 0x01, 0xFF});
  stream.nibble(0).bytes({0x05}).note(12, 0x44).note(7, 0x70);  // a mask frame; its last low half stays free
  stream.bytes({0x41, 0x02, 0xFF});
  stream.nibble(0).bytes({0xF1}).note(1, 0x20).bytes({0xFF});   // mask bits beyond the stream's channels
  stream.nibble(3).bytes({0xFF, 0xFF, 0xFF});                   // three frames of rest
  stream.nibble(7 + 6).note(2, 0x30).note(4, 0x31).note(6, 0x32).bytes({0xFF});  // six notes named, three channels
  stream.nibble(7 + 2).note(0, 0).note(0, 0).bytes({0xFF});     // key-offs
  stream.nibble(7 + 2).note(0, 0).note(0, 0).bytes({0xFF});     // the same frame again
  stream.nibble(1).bytes({0xFF});                               // one frame of rest
  stream.nibble(0).bytes({0x00, 0xFF});                         // stop
  stream.stream_start(9).nibble(0).bytes({0x81}).note(5, 0x10).note(6, 0x11).bytes({0xFF});  // nine channels
  stream.nibble(7 + 8);
  for (std::uint8_t channel = 0; channel < 8; ++channel) stream.note(channel, static_cast<std::uint8_t>(0x80 + channel));
  stream.bytes({0xFF}).nibble(7).bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // seven frames of rest
  stream.nibble(0).bytes({0x00}).stream_start(0).bytes({0xFF});  // stop, and the stream turned off again
  stream.stream_start(2).nibble(2).bytes({0xFF, 0xFF});        // starting with two frames of rest
  stream.nibble(7 + 1).note(15, 0x99);
}

// A song of every command and every frame form, with samples whose names repeat or look like
// numbers, macros that jump into the stream, and header fields that differ from the defaults
// (the title not in double-byte characters).
SongBuilder song_of_every_command() {
  SongBuilder song;
  song.pcm_voice_count = 13;
  song.pcm_level = 0x1235;
  song.adpcm_mask = 0x3C;
  song.sample_mask = 0xC3;
  song.title = "Hi!";
  song.companion_name = "ODD";
  song.stream_instrument = 0x7E;
  song.samples = {{1, 24, 0x00, "PAD"}, {2, 245, 0x85, "DUP"}, {1, 0, 0x80, "DUP"}, {1, 99, 0x7F, "12"}};
  song.loop_markers = {{0x3003, 0xFB, 0xFF}, {0x300B, 0xFB, 0xFF}, {0x1234, 0x56, 0x78}};
  song.macros = {{{0x40, 0x07, 0xC8, 0xFF, 0x41, 0x08}}, {{0xAD, 0x02, 0xFD, 0x00, 0x00, 0x00, 0xE0}}};
  song.macro_addresses = {0x6300, 0x7000};
  StreamBytes stream;
  stream.bytes({0xA9, 0x5A, 0xAA, 0xA5});  // the masks first, where a source without a header block sets the header
  stream.bytes({0xA0, 0x20, 0x00, 0x80, 0xB1, 0x20, 0x03, 0xC9, 0x30, 0x01, 0x9F, 0x01});
  stream.bytes({0xFD, 0x00, 0x00, 0x00, 0xFD, 0x00, 0x01, 0x00, 0xFD, 0x03, 0x00, 0x50});
  append_every_opcode(stream);
  stream.bytes({0xFF});
  append_every_frame_form(stream);
  song.commands = stream.all();
  return song;
}

constexpr std::uint8_t kUnusualReservedByte = 0x5A;

std::vector<std::uint8_t> companion_blocks(int blocks) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blocks) * 256);
  for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<std::uint8_t>(index * 7 + 3);
  return bytes;
}

TEST_F(SongRoundTrip, ASongOfEveryCommandAssemblesFromItsPrint) {
  AssembledSong song;
  song.song = song_of_every_command().bytes();
  song.song[kReservedByteOffset] = kUnusualReservedByte;  // the builder writes the reserved byte as 0
  song.companion = companion_blocks(5);
  song.companion_name = "ODD";
  const std::string print = expect_round_trip(song, write_song(song));
  // Commands name what the print declares where the names are unique.
  for (const char* line : {"    title_bytes 0x48, 0x69, 0x21, 0x81,", "    reserved 90\n", "    companion ODD\n",
                           "sample \"12\" raw ODD.zup from 4 blocks 1", "loop PAD from 0\n", "loop 1 from 1\n",
                           "loop_marker 0x1234, 0x56, 0x78\n", "macro m1 at 0x7000\n    bytes 0xAD, 0x02\n    jump L1\n    call m0\n",
                           "; ---- command stream ----\n; tick 0, 0.00 s\nL1:\n    sample_mask 0x5A\n    adpcm_mask 0xA5\n",
                           "    sample_start 0, 32, PAD, 128\n    sample_play 1, 32, \"12\"\n    adpcm_start 1, 48, 1\n"
                           "    call_long m1\n    jump L1\n    jump 0, 0x0001\n    jump 3, 0x5000\n",
                           "    call m0\n    call m1\n    call 2\n"}) {
    EXPECT_NE(print.find(line), std::string::npos) << line << "\nin\n" << print;
  }
}

// The print names the companion file relative to where it is to be assembled.
struct CompanionPlace {
  const char* song_folder;
  const char* source_folder;
  const char* raw_path;
};
void PrintTo(const CompanionPlace& place, std::ostream* out) { *out << place.song_folder << " from " << place.source_folder; }

class CompanionPath : public SongRoundTrip, public testing::WithParamInterface<CompanionPlace> {};

TEST_P(CompanionPath, IsRelativeToTheSourceFolder) {
  const std::filesystem::path song_folder = directory_ / GetParam().song_folder;
  std::filesystem::create_directories(song_folder);
  SongBuilder song;
  song.companion_name = "ODD";
  song.samples = {{1, 245, 0, "S"}};
  write_test_file(song_folder / "ODD.zup", companion_blocks(1));
  const Disassembly print = disassemble(song.bytes(), song_folder / "song.zu", directory_ / GetParam().source_folder);
  const std::string sample = std::string("sample S raw ") + GetParam().raw_path + " from 0 blocks 1";
  EXPECT_NE(print.source.find(sample), std::string::npos) << print.source;
  EXPECT_EQ(print.companion_file, song_folder / "ODD.zup");
}

INSTANTIATE_TEST_SUITE_P(Folders, CompanionPath,
                         testing::Values(CompanionPlace{"songs", "songs", "ODD.zup"}, CompanionPlace{"songs", "dumps", "\"../songs/ODD.zup\""},
                                         CompanionPlace{"songs", "songs/dumps", "\"../ODD.zup\""},
                                         CompanionPlace{"songs/old", "songs", "\"old/ODD.zup\""}));

// Without its companion file the song still prints, its samples as silent blocks, with a
// warning that names the file.
TEST_F(SongRoundTrip, AMissingCompanionFileIsWarnedAbout) {
  SongBuilder song;
  song.companion_name = "GONE";
  song.samples = {{2, 245, 0, "S"}};
  const Disassembly print = disassemble(song.bytes(), directory_ / "song.zu", directory_);
  EXPECT_EQ(print.error, "");
  const std::string companion = (directory_ / "GONE.zup").string();
  EXPECT_THAT(print.warnings, testing::ElementsAre("warning: the companion file " + companion +
                                                   " is missing: the samples are printed as silent blocks"));
  EXPECT_TRUE(print.companion_file.empty());
  const AssembledSong again = assemble_source(print.source, "dump", directory_);
  EXPECT_THAT(again.errors, testing::IsEmpty());
  EXPECT_EQ(again.song, song.bytes());
  EXPECT_EQ(again.companion, std::vector<std::uint8_t>(512, 0));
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
