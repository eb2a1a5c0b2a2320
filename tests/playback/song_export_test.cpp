#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/common.h"
#include "playback/song_export.h"
#include "playback/wav_export.h"
#include "every_voice_song.h"
#include "song_builder.h"
#include "synth/sound_generation.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrameBytes = ZUWIN_STEREO ? 4 : 2;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::int64_t frame_bytes_of_ticks(int ticks) {
  return static_cast<std::int64_t>(ticks * 44100.0 / 59.94) * kFrameBytes;
}

// True when every byte of the frames of ticks [first, last) is zero.
bool ticks_are_silent(const std::vector<std::uint8_t>& wav, int first, int last) {
  for (std::int64_t at = 44 + frame_bytes_of_ticks(first); at < 44 + frame_bytes_of_ticks(last); ++at) {
    if (wav[at] != 0) return false;
  }
  return true;
}

class SongExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_name_ = (directory_ / "song").string();
  }
  void TearDown() override { fs::remove_all(directory_); }

  void write_song(const SongBuilder& song, const std::vector<std::uint8_t>& samples = {}) {
    write_test_file(base_name_ + ".zu", song.bytes());
    if (!samples.empty()) write_test_file(directory_ / (song.companion_name + ".zup"), samples);
  }
  std::vector<std::uint8_t> export_with(int ticks_per_step, const std::string& wav_name = "song.wav") {
    ExportOptions options;
    options.playbackSettings = playback_;
    options.ticksPerStep = ticks_per_step;
    const fs::path wav = directory_ / wav_name;
    EXPECT_EQ(exportSong(base_name_ + ".zu", wav.string(), options), "");
    return read_bytes(wav);
  }
  fs::path directory_;
  std::string base_name_;
  PlaybackSettings playback_;
};

// The image does not depend on how the song is cut into render steps.
TEST_F(SongExportTest, RenderStepsOfAnySizeGiveTheSameFile) {
  write_song(every_voice_song(200), every_voice_samples());
  const std::vector<std::uint8_t> whole = export_with(1000);
  ASSERT_EQ(static_cast<std::int64_t>(whole.size()), 44 + frame_bytes_of_ticks(200));
  EXPECT_FALSE(ticks_are_silent(whole, 0, 200));
  for (int ticks_per_step : {1, 7, 60, 0}) {
    EXPECT_TRUE(export_with(ticks_per_step, "sliced.wav") == whole) << ticks_per_step << " ticks a step";
  }
}

TEST_F(SongExportTest, TheWavHeaderDescribesTheRenderedFrames) {
  write_song(every_voice_song(100), every_voice_samples());
  const std::vector<std::uint8_t> wav = export_with(0);
  ASSERT_GE(wav.size(), 44u);
  auto u32 = [&wav](int at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24; };
  auto u16 = [&wav](int at) { return wav[at] | wav[at + 1] << 8; };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), wav.size() - 8);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), kFrameBytes / 2);
  EXPECT_EQ(u32(24), 44100);
  EXPECT_EQ(u32(28), 44100 * kFrameBytes);
  EXPECT_EQ(u16(32), kFrameBytes);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32(40), wav.size() - 44);
}

TEST_F(SongExportTest, MasterVolumeZeroIsSilent) {
  playback_.masterVolume = 0;
  write_song(every_voice_song(100), every_voice_samples());
  const std::vector<std::uint8_t> wav = export_with(0);
  EXPECT_TRUE(ticks_are_silent(wav, 0, 100));
}

// Fade start 10 and length 5 (in 60-tick seconds): full volume to tick 599, silent at tick
// 899, and tick 900 is not rendered.
TEST_F(SongExportTest, TheFadeEndsInSilenceAtTheEndTick) {
  SongBuilder song;
  song.command({0x40, 0xFE, 0x48, 0x0F}).end_tick();
  for (int tick = 1; tick < 1200; ++tick) song.end_tick();
  write_song(song);
  write_test_file(base_name_ + ".txt", std::string("* Fade out start time\r\n10\r\n* Fade out time\r\n5\r\n"));
  const std::vector<std::uint8_t> wav = export_with(0);
  ASSERT_EQ(static_cast<std::int64_t>(wav.size()), 44 + frame_bytes_of_ticks(900));
  EXPECT_FALSE(ticks_are_silent(wav, 598, 599));
  EXPECT_FALSE(ticks_are_silent(wav, 898, 899));
  EXPECT_TRUE(ticks_are_silent(wav, 899, 900));
}

// Waveform and sample voices are rendered two ticks ahead: the first two ticks hold none.
TEST_F(SongExportTest, DirectPcmVoicesStartInTheThirdTick) {
  SongBuilder song;
  song.companion_name = "WAVE";
  song.pcm_voice_count = 1;
  song.samples = {{1}};
  song.command({0x80, 0x3F, 0x00, 0x00, 0x02}).end_tick();
  for (int tick = 1; tick < 10; ++tick) song.end_tick();
  write_song(song, every_voice_samples());
  const std::vector<std::uint8_t> wav = export_with(0);
  EXPECT_TRUE(ticks_are_silent(wav, 0, 2));
  EXPECT_FALSE(ticks_are_silent(wav, 2, 3));
}

TEST_F(SongExportTest, FailuresGiveTheSystemsMessages) {
  EXPECT_EQ(exportSong(base_name_ + ".zu", (directory_ / "x.wav").string(), {}), base_name_ + ".zu : file not found : ファイルが見つかりません");
  write_song(every_voice_song(10), every_voice_samples());
  EXPECT_EQ(exportSong(base_name_ + ".zu", (directory_ / "missing-dir" / "x.wav").string(), {}),
            (directory_ / "missing-dir" / "x.wav").string() + ": could not create file: No such file or directory : ファイルを作成できませんでした");
  write_test_file(base_name_ + ".txt", std::string("* Loop\r\n"));
  EXPECT_EQ(exportSong(base_name_ + ".zu", (directory_ / "x.wav").string(), {}), base_name_ + ".txt: 設定数が不足しています : not enough settings : * Loop");
  EXPECT_FALSE(fs::exists(directory_ / "x.wav"));
}

// ---- How long a song is, and how it ends ----

// A PSG tone, `body_ticks` empty ticks, then a jump back to the first of them.
SongBuilder looping_song(int body_ticks) {
  SongBuilder song;
  song.command({0x40, 0xFE, 0x48, 0x0F}).end_tick();
  for (int tick = 0; tick < body_ticks; ++tick) song.end_tick();
  song.command({0xFD, 0x00, 0x05, 0x00});  // back to the first empty tick, just past the tone
  return song;
}

SongBuilder ending_song(int ticks) {
  SongBuilder song;
  song.command({0x40, 0xFE, 0x48, 0x0F});
  for (int tick = 0; tick < ticks; ++tick) song.end_tick();
  song.command({0xFE});
  return song;
}

struct LengthCase {
  const char* description;
  SongBuilder song;
  std::string settings_text;
  SongSettingOverrides overrides;
  SongEnding expected_ending;
  int expected_ticks;  // -1: not fixed here (the interpreter and the render must agree)
};

void PrintTo(const LengthCase& test, std::ostream* os) { *os << test.description; }

class SongLengthTest : public SongExportTest, public ::testing::WithParamInterface<LengthCase> {};

// The length found by interpreting the song alone is the length rendered, and the song's
// ending is told apart.
TEST_P(SongLengthTest, TheInterpretedLengthIsTheRenderedLength) {
  const LengthCase& test = GetParam();
  write_song(test.song);
  if (!test.settings_text.empty()) write_test_file(base_name_ + ".txt", test.settings_text);
  ExportOptions options;
  options.overrides = test.overrides;
  ASSERT_EQ(exportSong(base_name_ + ".zu", (directory_ / "song.wav").string(), options), "");
  const SongReport& report = lastSongReport();
  EXPECT_EQ(report.songTicks, report.renderedTicks);
  EXPECT_EQ(report.ending, test.expected_ending);
  if (test.expected_ticks >= 0) {
    EXPECT_EQ(report.renderedTicks, test.expected_ticks);
  }
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(directory_ / "song.wav")), 44 + frame_bytes_of_ticks(report.renderedTicks));
}

SongSettingOverrides loopOverride(int loops) {
  SongSettingOverrides overrides;
  overrides.loopCount = loops;
  return overrides;
}

INSTANTIATE_TEST_SUITE_P(
    Songs, SongLengthTest,
    ::testing::Values(
        LengthCase{"its end command", ending_song(10), "", {}, SongEnding::end_command, 10},
        // One pass of 1 + 9 ticks, then every jump plays the 9 ticks again: loop count 1 ends
        // at the second jump.
        LengthCase{"the loop count of its settings", looping_song(9), "* Loop\r\n1\r\n", {}, SongEnding::loop_count, 19},
        LengthCase{"a loop count override winning over its settings", looping_song(9), "* Loop\r\n1\r\n", loopOverride(3),
                   SongEnding::loop_count, 37},
        LengthCase{"the end of its fade-out", looping_song(9), "* Loop\r\n20\r\n* Fade out start time\r\n1\r\n* Fade out time\r\n1\r\n",
                   {}, SongEnding::end_tick, 120},
        LengthCase{"an end tick of 0", ending_song(10), "* Fade out start time\r\n0\r\n* Fade out time\r\n0\r\n", {},
                   SongEnding::end_tick, 1},
        LengthCase{"the fallback end tick", looping_song(1300), "* Loop\r\n20\r\n", {}, SongEnding::end_tick, 24000},
        LengthCase{"commands that never end a tick", SongBuilder{}.command({0x40, 0xFE, 0xFF, 0xFF}), "", {},
                   SongEnding::broken, 2}));

// A fade given for the run and the same fade in the settings file make the same file.
TEST_F(SongExportTest, OverridesMakeTheSameFileAsTheSameSettings) {
  write_song(looping_song(30));
  write_test_file(base_name_ + ".txt", std::string("* Loop\r\n5\r\n* Fade out start time\r\n1\r\n* Fade out time\r\n1\r\n"));
  const std::vector<std::uint8_t> from_settings = export_with(0);
  fs::remove(base_name_ + ".txt");
  ExportOptions options;
  options.overrides = {5, 1, 1};
  ASSERT_EQ(exportSong(base_name_ + ".zu", (directory_ / "overridden.wav").string(), options), "");
  EXPECT_TRUE(read_bytes(directory_ / "overridden.wav") == from_settings);
}

// The song, its companion file and its settings file are never written over, however the
// output is spelled; nothing is written at all.
TEST_F(SongExportTest, AnOutputThatIsAnInputIsRefused) {
  SongBuilder song = every_voice_song(10);
  write_song(song, every_voice_samples());
  write_test_file(directory_ / "Song.TXT", std::string("* Loop\r\n1\r\n"));
  fs::create_symlink(song.companion_name + ".zup", directory_ / "samples-link.wav");
  const std::vector<std::uint8_t> song_bytes = read_bytes(base_name_ + ".zu");
  const struct {
    std::string output;
    std::string what;
  } cases[] = {
      {base_name_ + ".zu", "is the song "},
      {(directory_ / "." / "song.zu").string(), "is the song "},
      {(directory_ / "samples-link.wav").string(), "is the song's companion file "},
      {(directory_ / "Song.TXT").string(), "is the song's settings file "},
  };
  for (const auto& test : cases) {
    const std::string error = exportSong(base_name_ + ".zu", test.output, {});
    EXPECT_NE(error.find(test.output + ": " + test.what), std::string::npos) << error;
  }
  EXPECT_TRUE(read_bytes(base_name_ + ".zu") == song_bytes);
  EXPECT_EQ(read_bytes(directory_ / "Song.TXT").size(), 11u);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 4);
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// Guards the rendered audio, bit for bit, against unintended changes (an optimisation, a
// compiler flag that reorders floating-point arithmetic). The values were recorded from this
// implementation: a change here must be explained, not just re-recorded.
TEST_F(SongExportTest, TheRenderedAudioIsUnchanged) {
  write_song(every_voice_song(600), every_voice_samples());
  const std::uint64_t expected = ZUWIN_STEREO ? 0x8317034f79bc1da2ull : 0x34904de4eb53aa3aull;
  EXPECT_EQ(fnv1a(export_with(0)), expected) << std::hex << fnv1a(export_with(0));
}

// The frames of each tick tile the output: 735 or 736 frames a tick.
TEST(TickFramesTest, FirstFramesOfTheFirstTicks) {
  const std::int64_t expected[] = {0, 735, 1471, 2207, 2942, 3678};
  for (int tick = 0; tick < 6; ++tick) EXPECT_EQ(first_frame_of_tick(tick), expected[tick]) << tick;
}

std::vector<std::int16_t> samples_of_side(const std::vector<std::uint8_t>& wav, int side) {
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44 + 2 * side; at + 1 < wav.size(); at += kFrameBytes) {
    samples.push_back(static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8));
  }
  return samples;
}

// Three PSG channels in step at 500 % and master volume 500 go far past 16 bits.
TEST_F(SongExportTest, LoudFramesClampAtBothEnds) {
  playback_.psgVolume = 500;
  playback_.masterVolume = 500;
  SongBuilder song;
  song.command({0x40, 0x80, 0x42, 0x80, 0x44, 0x80, 0x48, 0x0F, 0x49, 0x0F, 0x4A, 0x0F}).end_tick();
  for (int tick = 1; tick < 10; ++tick) song.end_tick();
  write_song(song);
  const std::vector<std::int16_t> left = samples_of_side(export_with(0), 0);
  EXPECT_EQ(*std::max_element(left.begin(), left.end()), 32767);
  EXPECT_EQ(*std::min_element(left.begin(), left.end()), -32768);
}

// An ADPCM voice is heard 524 samples after it is decoded: the resampling first reaches the
// first decoded sample in the last frame of tick 1 (frame 1469).
TEST_F(SongExportTest, AdpcmVoicesAreHeard524SamplesLate) {
  SongBuilder song;
  song.companion_name = "ADPCM";
  song.pcm_voice_count = 1;
  song.adpcm_mask = 0x01;
  song.samples = {{2}};
  song.command({0xC8, 0x40, 0x00}).end_tick();
  for (int tick = 1; tick < 10; ++tick) song.end_tick();
  write_song(song, every_voice_samples());
  const std::vector<std::int16_t> left = samples_of_side(export_with(0), 0);
  const auto first_sound = std::find_if(left.begin(), left.end(), [](std::int16_t sample) { return sample != 0; });
  ASSERT_NE(first_sound, left.end());
  EXPECT_GE(first_sound - left.begin(), 1469);
  EXPECT_LT(first_sound - left.begin(), first_frame_of_tick(3));
}

#if ZUWIN_STEREO
double peak(const std::vector<std::int16_t>& samples) {
  int largest = 0;
  for (std::int16_t sample : samples) largest = std::max(largest, std::abs(int{sample}));
  return largest;
}

// Chip 1 feeds only the left side and chip 2 only the right: an instrument panned (0, 15)
// sounds at its volume on the left and at the chip's largest attenuation on the right.
TEST_F(SongExportTest, EachFmChipIsHeardOnItsOwnSide) {
  SongBuilder song;
  song.command({0x30, 0x30, 0x10, 0xAB, 0x20, 0x19}).end_tick();  // instrument 3, loudest
  for (int tick = 1; tick < 30; ++tick) song.end_tick();
  write_song(song);
  write_test_file(base_name_ + ".txt",
                  std::string("* FM PAN\r\n0 0 0 0 0 0 0 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n"));
  const std::vector<std::uint8_t> wav = export_with(0);
  const double left = peak(samples_of_side(wav, 0));
  const double right = peak(samples_of_side(wav, 1));
  EXPECT_GT(left, 1000);
  EXPECT_GT(left, 50 * right);
}
#endif

struct NameCase {
  const char* file_name;
  std::optional<std::string> base_name;
};

// Names the case in test listings.
void PrintTo(const NameCase& test, std::ostream* os) { *os << test.file_name; }

class SongBaseNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SongBaseNameTest, SelectsTheSongOfTheBaseName) {
  EXPECT_EQ(songBaseName(GetParam().file_name), GetParam().base_name);
}

INSTANTIATE_TEST_SUITE_P(Names, SongBaseNameTest,
                         ::testing::Values(NameCase{"dir/song.zu", "dir/song"}, NameCase{"SONG.ZU", "SONG"},
                                           NameCase{"song.Zu", "song"}, NameCase{"song.wav", "song"},
                                           NameCase{"song.TXT", "song"}, NameCase{"song.zup", std::nullopt},
                                           NameCase{"zu", std::nullopt}, NameCase{"song.mp3", std::nullopt}));

}  // namespace
