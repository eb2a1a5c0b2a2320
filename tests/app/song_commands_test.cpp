// The command line's --info, --timeline and --stems, run as the programs run them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/export_command.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "every_voice_song.h"
#include "playback/channel_set.h"
#include "playback/song_export.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The length handed to every_voice_song; an export renders about this many ticks.
constexpr int kSongTicks = 240;

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int run(const std::vector<std::string>& arguments) {
  // The last argument returns 1, so any run that calls it reports failure; every command these
  // tests run is expected to return 0 unless failure is what they test.
  return runCommandLine("zuwin", arguments, [](const std::string&, const CommandLine&) { return 1; });
}

class SongCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the current test, so the tests never share files.
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = (directory_ / "song.zu").string();
    write_test_file(song_, every_voice_song(kSongTicks).bytes());
    // The companion sample file sits next to the song; one test removes it to cover a missing
    // companion.
    write_test_file(directory_ / "EVERY.zup", every_voice_samples());
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The one JSON object --info --json prints for the song, with these extra arguments.
  Json info_of(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--info", "--json"});
    arguments.push_back(song_);
    ::testing::internal::CaptureStdout();
    const int status = run(arguments);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << printed;
    // Exactly one newline means --info --json printed one JSON object on one line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    return Json::parse(printed);
  }

  // The ticks an export of the song renders, with these extra arguments.
  int exported_ticks(std::vector<std::string> arguments) {
    // An explicit -o keeps the WAV inside the test directory.
    arguments.insert(arguments.begin(), {"--export", "-o", (directory_ / "song.wav").string()});
    arguments.push_back(song_);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run(arguments), 0);
    ::testing::internal::GetCapturedStdout();
    // lastSongReport holds the figures of the run that just finished, so read them before any
    // other run.
    return lastSongReport().renderedTicks;
  }

  fs::path directory_;
  std::string song_;
};

// Frame t of the timeline holds the 20 rows that the driver recorded for tick t.
TEST_F(SongCommandsTest, TheTimelineHoldsTheRowsTheDriverRecorded) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(run({"--timeline", song_}), 0);
  ::testing::internal::GetCapturedStdout();
  const std::vector<std::uint8_t> text = read_bytes(directory_ / "song.timeline.json");
  const Json timeline = Json::parse(text.begin(), text.end());
  // The timeline is compared against the report and the driver frames left by this same run.
  const int ticks = lastSongReport().renderedTicks;
  // The song was built for 240 ticks; the rendered count must be more than 238.
  ASSERT_GT(ticks, kSongTicks - 2);
  EXPECT_EQ(timeline["ticks"], ticks);
  EXPECT_DOUBLE_EQ(timeline["tick_rate"].get<double>(), 59.94);
  ASSERT_EQ(timeline["channels"].size(), 20u);
  EXPECT_EQ(timeline["channels"][0], "PSG A");
  EXPECT_EQ(timeline["channels"][19], "PCM 8");
  const Json& frames = timeline["frames"];
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(ticks));
  for (int tick = 0; tick < ticks; ++tick) {
    ASSERT_EQ(frames[tick].size(), 20u);
    for (int row = 0; row < 20; ++row) {
      // sound_driver still holds the frames recorded during the run just made.
      const DisplayRow& recorded = sound_driver.frames[tick].rows[row];
      // Exactly four characters of the name are taken, so the comparison does not need a
      // terminator.
      const Json expected = Json::array({std::string(recorded.name, 4), recorded.level, recorded.key});
      ASSERT_EQ(frames[tick][row], expected) << "tick " << tick << " row " << channelTitle(row);
    }
  }
  // The fixture's sample voice shows its sample's name.
  EXPECT_EQ(frames[10][13][0], "LOOP");
}

TEST_F(SongCommandsTest, TheTimelineGoesToStandardOutputWithTheMessagesOnStandardError) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // "-o -" sends the timeline JSON to standard output, so the progress message must go to standard
  // error.
  ASSERT_EQ(run({"--timeline", "-o", "-", song_}), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Json::parse(printed)["ticks"], lastSongReport().renderedTicks);
  EXPECT_NE(messages.find("wrote standard output"), std::string::npos) << messages;
}

// The length --info tells is the length an export renders, for each way a song ends, and
// every value says where it came from.
TEST_F(SongCommandsTest, InfoTellsTheRenderedLengthAndWhereEachValueCameFrom) {
  const Json plain = info_of({});
  EXPECT_EQ(plain["file"], song_);
  EXPECT_EQ(plain["format_version"], every_voice_song(1).version);
  EXPECT_EQ(plain["companion_found"], true);
  EXPECT_EQ(plain["sample_count"], 3);
  EXPECT_EQ(plain["pcm_voice_count"], 3);
  EXPECT_EQ(plain["settings_file"], nullptr);
  EXPECT_EQ(plain["loop_count"], 2);
  EXPECT_EQ(plain["loop_count_from"], "default");
  EXPECT_EQ(plain["fade_out"], false);
  EXPECT_EQ(plain["ending"], "end command");
  EXPECT_EQ(plain["ticks"], exported_ticks({}));
  EXPECT_DOUBLE_EQ(plain["seconds"].get<double>(), plain["ticks"].get<int>() / 59.94);
  EXPECT_EQ(plain["error"], nullptr);

  // A .txt with the song's name beside it supplies the song settings: loop 1 and a fade time of 1
  // second.
  write_test_file(directory_ / "song.txt", std::string("* Loop\r\n1\r\n* Fade out time\r\n1\r\n"));
  const Json faded = info_of({"--fade-start", "2"});
  EXPECT_EQ(faded["settings_file"], (directory_ / "song.txt").string());
  EXPECT_EQ(faded["loop_count"], 1);
  EXPECT_EQ(faded["loop_count_from"], "song settings");
  EXPECT_EQ(faded["fade_start"], 2);
  EXPECT_EQ(faded["fade_start_from"], "command line");
  EXPECT_EQ(faded["fade"], 1);
  EXPECT_EQ(faded["fade_from"], "song settings");
  EXPECT_EQ(faded["fade_out"], true);
  EXPECT_EQ(faded["ending"], "end tick");
  // --info must give the same length an export does, with the same --fade-start.
  EXPECT_EQ(faded["ticks"], exported_ticks({"--fade-start", "2"}));
  // A fade start of 2 s plus a 1 s fade is 3 s, about 179.8 ticks at 59.94 per second, and the
  // export renders 180.
  EXPECT_EQ(faded["ticks"], 180);
}

TEST_F(SongCommandsTest, InfoOfASongWithoutItsCompanionTellsWhatItCould) {
  fs::remove(directory_ / "EVERY.zup");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Without the companion the run fails with status 1 but still prints what it could read.
  EXPECT_EQ(run({"--info", "--json", song_}), 1);
  const Json info = Json::parse(::testing::internal::GetCapturedStdout());
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(info["sample_count"], 3);
  EXPECT_EQ(info["companion"], (directory_ / "EVERY.zup").string());
  EXPECT_EQ(info["companion_found"], false);
  EXPECT_EQ(info["ticks"], nullptr);
  EXPECT_NE(info["error"].get<std::string>().find("file not found"), std::string::npos);
  EXPECT_NE(messages.find("file not found"), std::string::npos);
}

}  // namespace

namespace {

std::vector<std::int16_t> samples_of(const fs::path& wav) {
  const std::vector<std::uint8_t> bytes = read_bytes(wav);
  std::vector<std::int16_t> samples;
  // Skips the first 44 bytes as a plain WAV header, then joins little-endian byte pairs into
  // 16-bit samples; a trailing odd byte is dropped.
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) samples.push_back(static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8));
  return samples;
}

// The stems of a demo song, summed sample by sample, make its full mix within 20 steps
// wherever the mix is not clipped (each stem is rounded on its own, and the mix of doubles
// adds in another order).
TEST(SongStemsTest, TheStemsAddUpToTheMix) {
  const fs::path directory = make_test_directory("TheStemsAddUpToTheMix");
  for (const char* name : {"lighthouse.zu", "lighthouse.txt", "LIGHTHSE.zup"}) {
    fs::copy_file(fs::path(ZUWIN_DEMO_FOLDER) / name, directory / name);
  }
  const std::string song = (directory / "lighthouse.zu").string();
  ::testing::internal::CaptureStdout();
  // With no -o, the export writes lighthouse.wav next to the song.
  ASSERT_EQ(run({"--export", song}), 0);
  ASSERT_EQ(run({"--stems", "-o", (directory / "stems/").string(), song}), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::vector<std::int16_t> mix = samples_of(directory / "lighthouse.wav");
  // The stems are summed in 64 bits so that ten or more 16-bit stems cannot overflow.
  std::vector<std::int64_t> sum(mix.size());
  int stems = 0;
  for (const fs::directory_entry& stem : fs::directory_iterator(directory / "stems")) {
    const std::vector<std::int16_t> samples = samples_of(stem.path());
    ASSERT_EQ(samples.size(), mix.size()) << stem.path();
    for (std::size_t index = 0; index < samples.size(); ++index) sum[index] += samples[index];
    ++stems;
  }
  EXPECT_GE(stems, 10) << printed;
  EXPECT_NE(printed.find("stems written"), std::string::npos) << printed;
  std::int64_t largest_difference = 0;
  for (std::size_t index = 0; index < mix.size(); ++index) {
    // Clipped mix samples are skipped, because the sum of the stems can go past the limit the mix
    // is held to.
    if (mix[index] == INT16_MAX || mix[index] == INT16_MIN) continue;
    largest_difference = std::max(largest_difference, std::abs(sum[index] - mix[index]));
  }
  RecordProperty("largest_difference", static_cast<int>(largest_difference));
  EXPECT_LE(largest_difference, 20);
  fs::remove_all(directory);
}

}  // namespace
