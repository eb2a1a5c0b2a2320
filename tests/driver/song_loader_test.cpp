#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <ostream>

#include "driver_fixture.h"

namespace {

using SongLoaderTest = DriverTest;

std::uint16_t chain_entry(std::size_t offset) {
  const std::uint8_t* chain = sound_driver.song.block_chain;
  return static_cast<std::uint16_t>(chain[offset] | chain[offset + 1] << 8);
}

// A song that uses every table: two samples, a loop marker, a stream instrument and a macro.
SongBuilder song_with_every_table(int version) {
  SongBuilder song;
  song.version = version;
  song.companion_name = "DATA";
  song.samples = {{2, 100, 0x83, "KICK"}, {1, 7, 0x01, "SNRE"}};
  // The second byte of sample 0's first end entry (chain offset 4): a jump back one entry.
  song.loop_markers = {{0x3005, 0xFB, 0xFF}};
  song.stream_instrument = 0x50;
  song.macros = {{{0x50, 0x11}}};
  song.end_tick();
  return song;
}

class HeaderVersionTest : public SongLoaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(HeaderVersionTest, DecodesTheTablesThatTheVersionHas) {
  const int version = GetParam();
  sound_driver.song.stream_instrument = 0x20;  // what an earlier song left
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(3 * 256, 0x80));
  const SongBuilder song = song_with_every_table(version);
  ASSERT_EQ(load(song), "");

  const LoadedSong& loaded = sound_driver.song;
  EXPECT_EQ(loaded.format_version, version);
  EXPECT_EQ(loaded.command_base, song.header_and_tables().size());
  EXPECT_EQ(loaded.samples[0].note_offset, version >= 1 ? 100 : 245);
  EXPECT_EQ(loaded.samples[1].note_offset, version >= 1 ? 7 : 245);
  EXPECT_EQ(loaded.samples[0].flags, 0x83);
  EXPECT_EQ(std::string(loaded.samples[1].name, 4), "SNRE");
  EXPECT_EQ(loaded.samples[1].first_entry, 8u);
  EXPECT_EQ(chain_entry(4), version >= 3 ? kChainJump : kChainEnd);
  EXPECT_EQ(chain_entry(6), version >= 3 ? 0xFFFB : kChainEnd);
  EXPECT_EQ(loaded.stream_instrument, version >= 4 ? 0x50 : 0x20);
  EXPECT_EQ(loaded.macros.length[0], version >= 2 ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, HeaderVersionTest, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(SongLoaderTest, ReadsTheHeaderFields) {
  SongBuilder song;
  song.pcm_voice_count = 5;
  song.pcm_level = 0x1234;
  song.adpcm_mask = 0x0F;
  song.sample_mask = 0xF0;
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(sound_driver.song.pcm_voice_count, 5);
  EXPECT_EQ(sound_driver.song.pcm_level, 0x1234);
  EXPECT_EQ(sound_driver.adpcm_mask, 0x0F);
  EXPECT_EQ(sound_driver.sample_mask, 0xF0);
}

TEST_F(SongLoaderTest, LaysOutBlockChainsOneSampleAfterAnother) {
  SongBuilder song;
  song.companion_name = "DATA";
  song.samples = {{2}, {1}};
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(3 * 256, 0));
  ASSERT_EQ(load(song), "");
  const std::vector<std::uint16_t> expected = {0, 1, kChainEnd, kChainEnd, 2, kChainEnd, kChainEnd, 0};
  for (std::size_t index = 0; index < expected.size(); ++index) EXPECT_EQ(chain_entry(2 * index), expected[index]);
  EXPECT_EQ(sound_driver.song.sample_image_size, 3 * 256 + kImagePadding);
}

TEST_F(SongLoaderTest, NoSamplesReadsNoCompanionFile) {
  SongBuilder song;
  song.companion_name = "NOTTHERE";
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(sound_driver.song.sample_image, nullptr);  // the PSG noise table serves instead
}

TEST_F(SongLoaderTest, AMissingSongNamesItsPath) {
  EXPECT_EQ(load_path(path_of("absent.zu")), path_of("absent.zu") + " : file not found : ファイルが見つかりません");
}

struct CompanionCase {
  const char* companion_name;
  const char* expected_file;
};

// Names the case in test listings.
void PrintTo(const CompanionCase& test, std::ostream* os) { *os << "'" << test.companion_name << "'"; }

class CompanionPathTest : public SongLoaderTest, public ::testing::WithParamInterface<CompanionCase> {};

// The name ends at its first space; the message names the companion's path.
TEST_P(CompanionPathTest, AMissingCompanionNamesItsPath) {
  SongBuilder song;
  song.companion_name = GetParam().companion_name;
  song.samples = {{1}};
  EXPECT_EQ(load(song), path_of(GetParam().expected_file) + " : file not found : ファイルが見つかりません");
}

INSTANTIATE_TEST_SUITE_P(Names, CompanionPathTest,
                         ::testing::Values(CompanionCase{"ABCDEFGH", "ABCDEFGH.zup"},
                                           CompanionCase{"AB CD", "AB.zup"}, CompanionCase{" ABC", ".zup"}));

struct TitleCase {
  std::string title_bytes;
  std::string expected_title;
};

// Names the case in test listings.
void PrintTo(const TitleCase& test, std::ostream* os) { *os << test.title_bytes.size() << " title bytes"; }

class TitleTest : public SongLoaderTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleTest, DropsTrailingFullWidthSpaces) {
  SongBuilder song;
  song.title = GetParam().title_bytes;
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(sound_driver.song.title, GetParam().expected_title);
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleTest,
                         ::testing::Values(TitleCase{"", ""}, TitleCase{"AB", "AB"},
                                           TitleCase{"\x81\x40" "AB", "\x81\x40" "AB"},
                                           TitleCase{"AB\x81\x40" "CD", "AB\x81\x40" "CD"},
                                           TitleCase{std::string(42, 'x'), std::string(42, 'x')}));

struct ShortNameCase {
  const char* file_name;
  const char* expected;
};

// Names the case in test listings.
void PrintTo(const ShortNameCase& test, std::ostream* os) { *os << test.file_name; }

class ShortNameTest : public SongLoaderTest, public ::testing::WithParamInterface<ShortNameCase> {};

TEST_P(ShortNameTest, ShowsEightUpperCaseCharacters) {
  EXPECT_EQ(short_song_name(path_of(GetParam().file_name)), GetParam().expected);
}

// A name (without its extension) longer than 16 characters shows 8 characters from its
// 16th-last one on, not its beginning.
INSTANTIATE_TEST_SUITE_P(Names, ShortNameTest,
                         ::testing::Values(ShortNameCase{"song.zu", "SONG    "},
                                           ShortNameCase{"Twelve_chars.zu", "TWELVE_C"},
                                           ShortNameCase{"a_very_long_file_name_123.zu", "NG_FILE_"}));

TEST_F(SongLoaderTest, ASongWithoutStreamInstrumentKeepsTheEarlierOne) {
  SongBuilder first;
  first.stream_instrument = 0x70;
  ASSERT_EQ(load(first), "");
  SongBuilder second;
  second.version = 3;
  ASSERT_EQ(load(second, "second.zu"), "");
  EXPECT_EQ(sound_driver.song.stream_instrument, 0x70);
}

TEST_F(SongLoaderTest, LoadingResetsTheVoices) {
  sound_driver.adpcm_voices[3].volume = 99;
  sound_driver.pcm_voices[2].level = 99;
  ASSERT_EQ(load(SongBuilder{}), "");
  for (const AdpcmVoice& adpcm : sound_driver.adpcm_voices) {
    EXPECT_EQ(adpcm.volume, 0);
    for (std::int32_t value : adpcm.history) EXPECT_EQ(value, 0x8000);
  }
  for (const PcmVoice& pcm : sound_driver.pcm_voices) {
    EXPECT_EQ(pcm.level, 0);
    EXPECT_EQ(pcm.period, 0xFFFF);
  }
  EXPECT_EQ(sound_driver.restart_mask, 0xFF);
  EXPECT_EQ(sound_driver.psg.regs[7], 0xB8);
  EXPECT_EQ(sound_driver.psg.envelope_phase, 8192.0);
  EXPECT_NEAR(sound_driver.psg.level[15], 181.02, 0.01);
  EXPECT_TRUE(sound_driver.chips_exist);
}

// ---- Tables beyond the driver's capacities ----

TEST_F(SongLoaderTest, BlockChainsBeyondTheirCapacityAreRejected) {
  SongBuilder song;
  song.companion_name = "DATA";
  song.samples.assign(8, TestSample{0xFFFF});  // 8 x (65535 + 2) entries of 2 bytes: over 1 MiB
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(256, 0));
  EXPECT_EQ(load(song), path_of("song.zu") + ": サンプルのブロックが多過ぎます : too many sample blocks");
}

TEST_F(SongLoaderTest, AChainThatJustFitsIsAccepted) {
  SongBuilder song;
  song.companion_name = "DATA";
  song.samples.assign(7, TestSample{0xFFFF});
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(256, 0));
  EXPECT_EQ(load(song), "");
}

TEST_F(SongLoaderTest, LoopMarkersOutsideTheChainAreIgnored) {
  SongBuilder song;
  song.loop_markers = {{0x2FFF, 0x12, 0x34}, {0x0000, 0x12, 0x34}};
  song.end_tick();
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(chain_entry(0), 0);
}

// Whatever an earlier song wrote into the chain -- a long chain, one that failed to fit after
// most of it was written, a loop marker -- the next song's chain starts all zero.
TEST_F(SongLoaderTest, NothingOfAnEarlierSongsChainShowsThrough) {
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(256, 0));
  SongBuilder rejected;
  rejected.companion_name = "DATA";
  rejected.samples.assign(8, TestSample{0xFFFF});
  SongBuilder accepted;
  accepted.companion_name = "DATA";
  accepted.samples.assign(7, TestSample{0xFFFF});
  SongBuilder marked;
  marked.loop_markers = {{0xFFFF, 0x12, 0x34}};  // the furthest a marker reaches
  for (const SongBuilder* earlier : {&rejected, &accepted, &marked}) {
    load(*earlier);
    ASSERT_EQ(load(SongBuilder{}), "");
    const std::uint8_t* chain = sound_driver.song.block_chain;
    EXPECT_TRUE(std::all_of(chain, chain + kBlockChainBytes, [](std::uint8_t byte) { return byte == 0; }));
  }
}

TEST_F(SongLoaderTest, MacroBodiesOutsideThePoolAreRejected) {
  for (std::uint16_t address : {std::uint16_t{0x6200}, std::uint16_t{0x6300 + 8192 - 1}}) {
    SongBuilder song;
    song.macros = {{{0x50, 0x01}}};
    song.macro_addresses = {address};
    EXPECT_EQ(load(song), path_of("song.zu") + ": マクロのアドレスが範囲外です : macro address out of range") << address;
  }
}

TEST_F(SongLoaderTest, MacroBodiesLargerThanThePoolAreRejected) {
  SongBuilder song;
  song.macros.assign(33, TestMacro{std::vector<std::uint8_t>(255, 0xAC)});  // 8415 bytes
  song.macro_addresses.assign(33, kTestMacroPoolAddress);
  EXPECT_EQ(load(song), path_of("song.zu") + ": マクロが大き過ぎます : macros too large");
}

TEST_F(SongLoaderTest, AnEmptyMacroMayHaveAnyAddress) {
  SongBuilder song;
  song.macros = {{{}}};
  song.macro_addresses = {0x0000};
  EXPECT_EQ(load(song), "");
}

// A file that ends inside its tables reads the zero bytes after it.
TEST_F(SongLoaderTest, AFileCutShortInItsTablesReadsZeros) {
  std::vector<std::uint8_t> header(57, 0);
  header[0] = 0x40;
  write_test_file(directory_ / "short.zu", header);
  ASSERT_EQ(load_path(path_of("short.zu")), "");
  EXPECT_EQ(sound_driver.song.sample_count, 0);
  EXPECT_EQ(render(1), 0);  // a stream of zeros never ends its tick
}

TEST_F(SongLoaderTest, AFileShorterThanTheHeaderIsNoSong) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{56}}) {
    write_test_file(directory_ / "short.zu", std::vector<std::uint8_t>(length, 0x40));
    EXPECT_EQ(load_path(path_of("short.zu")),
              path_of("short.zu") + ": 曲ファイルではありません : not a song file, shorter than the song header of 57 bytes")
        << length << " bytes";
  }
}

SongBuilder song_with_a_missing_companion() {
  SongBuilder song;
  song.companion_name = "NOTTHERE";
  song.samples = {{1}};
  return song;
}

struct HeaderReadCase {
  const char* description;
  std::optional<std::vector<std::uint8_t>> song_file;  // none: no file at all
  bool expected_header_read;
};

// Names the case in test listings.
void PrintTo(const HeaderReadCase& test, std::ostream* os) { *os << test.description; }

class HeaderReadTest : public SongLoaderTest, public ::testing::WithParamInterface<HeaderReadCase> {};

// A load tells whether it got as far as the header (and so the title), whatever failed after
// it; nothing of the song loaded before shows through.
TEST_P(HeaderReadTest, TellsWhetherTheHeaderWasRead) {
  const HeaderReadCase& test = GetParam();
  ASSERT_EQ(load(SongBuilder{}, "earlier.zu"), "");
  ASSERT_TRUE(sound_driver.song.header_read);
  if (test.song_file) write_test_file(directory_ / "song.zu", *test.song_file);
  load_path(path_of("song.zu"));
  EXPECT_EQ(sound_driver.song.header_read, test.expected_header_read);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderReadTest,
    ::testing::Values(
        HeaderReadCase{"no song file", std::nullopt, false},
        HeaderReadCase{"a file one byte shorter than the header", std::vector<std::uint8_t>(56, 0x40), false},
        HeaderReadCase{"a song whose companion file is missing", song_with_a_missing_companion().bytes(), true},
        HeaderReadCase{"a whole song", SongBuilder{}.bytes(), true}));

// The caller sets the values once, before the song is measured; loading the song again to
// render it keeps them.
TEST_F(SongLoaderTest, ALoadLeavesTheValuesAsTheCallerSetThem) {
  sound_driver.values.loop_count = 7;
  sound_driver.values.end_tick = 123;
  sound_driver.values.master_volume = 45;
  ASSERT_EQ(load(SongBuilder{}), "");
  EXPECT_EQ(sound_driver.values.loop_count, 7);
  EXPECT_EQ(sound_driver.values.end_tick, 123);
  EXPECT_EQ(sound_driver.values.master_volume, 45);
}

// A companion file shorter than the sample table's blocks: the song plays, the shortfall is
// counted in whole blocks (a block cut short counts as missing).
TEST_F(SongLoaderTest, MissingCompanionBlocksAreCounted) {
  struct Case {
    std::size_t companion_bytes;
    int missing_blocks;
  };
  for (const Case& test : {Case{5 * 256, 0}, Case{6 * 256, 0}, Case{4 * 256 + 1, 1}, Case{0, 5}}) {
    SongBuilder song;
    song.companion_name = "DATA";
    song.samples = {{2}, {3}};
    song.end_tick();
    write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(test.companion_bytes, 0));
    ASSERT_EQ(load(song), "");
    EXPECT_EQ(sound_driver.song.missing_sample_blocks, test.missing_blocks) << test.companion_bytes << " bytes";
  }
}

}  // namespace
