// Muting channels: what is left out of the mix, and what stays as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/sound_driver.h"
#include "every_voice_song.h"
#include "playback/song_export.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSongTicks = 300;
constexpr int kFrameBytes = ZUWIN_STEREO ? 4 : 2;

ChannelSet rows(int first, int last) {
  ChannelSet set = 0;
  for (int row = first; row <= last; ++row) set |= ChannelSet{1} << row;
  return set;
}
ChannelSet row(int index) { return rows(index, index); }

const ChannelSet kPsgRows = rows(0, 2);
const ChannelSet kFmRows = rows(kFirstFmDisplayRow, kFirstPcmDisplayRow - 1);
const ChannelSet kPcmRows = rows(kFirstPcmDisplayRow, kDisplayRows - 1);

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// every_voice_song: PSG A-C, FM 1 and the five drums (rows FM 7-9), PCM 1-3 in the three modes.
class ChannelMuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    write_test_file(directory_ / "song.zu", every_voice_song(kSongTicks).bytes());
    write_test_file(directory_ / "EVERY.zup", every_voice_samples());
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::vector<std::uint8_t> export_with(const PlaybackSettings& playback) {
    ExportOptions options;
    options.playbackSettings = playback;
    const fs::path wav = directory_ / "song.wav";
    EXPECT_EQ(exportSong((directory_ / "song.zu").string(), wav.string(), options), "");
    return read_bytes(wav);
  }
  std::vector<std::uint8_t> export_muting(ChannelSet muted) {
    PlaybackSettings playback;
    playback.mutedChannels = muted;
    return export_with(playback);
  }

  fs::path directory_;
};

// A muted channel adds nothing at all: muting a whole kind of sound source gives, byte for
// byte, the file of that kind's volume at 0, so the other kinds' samples are untouched.
TEST_F(ChannelMuteTest, MutingAKindIsItsVolumeAtZero) {
  const std::pair<ChannelSet, std::int32_t PlaybackSettings::*> kinds[] = {
      {kPsgRows, &PlaybackSettings::psgVolume},
      {kFmRows, &PlaybackSettings::fmVolume},
      {kPcmRows, &PlaybackSettings::pcmVolume},
  };
  for (const auto& [muted, volume] : kinds) {
    PlaybackSettings silenced;
    silenced.*volume = 0;
    EXPECT_EQ(export_muting(muted), export_with(silenced)) << "rows " << std::hex << muted;
  }
}

TEST_F(ChannelMuteTest, EverythingMutedIsSilence) {
  const std::vector<std::uint8_t> wav = export_muting(kEveryChannel);
  ASSERT_GT(wav.size(), 44u + kFrameBytes);
  EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](std::uint8_t byte) { return byte == 0; }));
}

// Each channel that sounds is heard: muting it changes the file. Rows FM 7-9 are the drums in
// rhythm mode. Channels that play nothing change nothing.
TEST_F(ChannelMuteTest, EachSoundingChannelIsItsOwnAndSilentOnesChangeNothing) {
  const std::vector<std::uint8_t> everything = export_muting(0);
  for (const int sounding : {0, 1, 2, 3, 9, 10, 11, 12, 13, 14}) {
    EXPECT_NE(export_muting(row(sounding)), everything) << "row " << sounding;
  }
  EXPECT_EQ(export_muting(rows(4, 8) | rows(15, 19)), everything);
}

// Muting changes only what is heard: every tick's display rows and the driver's voices end as
// they do unmuted.
TEST_F(ChannelMuteTest, TheDisplayAndTheVoicesStayAsTheyAre) {
  ExportOptions options;
  const std::string song = (directory_ / "song.zu").string();
  ASSERT_EQ(renderSong(song, options), "");
  std::vector<DisplayFrame> unmuted(sound_driver.frames, sound_driver.frames + kSongTicks);
  const PsgUnit psg = sound_driver.psg;
  std::vector<AdpcmVoice> adpcm(std::begin(sound_driver.adpcm_voices), std::end(sound_driver.adpcm_voices));
  std::vector<PcmVoice> pcm(std::begin(sound_driver.pcm_voices), std::end(sound_driver.pcm_voices));
  options.playbackSettings.mutedChannels = kEveryChannel;
  ASSERT_EQ(renderSong(song, options), "");
  EXPECT_EQ(std::memcmp(unmuted.data(), sound_driver.frames, unmuted.size() * sizeof(DisplayFrame)), 0);
  EXPECT_EQ(std::memcmp(&psg, &sound_driver.psg, sizeof psg), 0);
  EXPECT_EQ(std::memcmp(adpcm.data(), sound_driver.adpcm_voices, sizeof sound_driver.adpcm_voices), 0);
  EXPECT_EQ(std::memcmp(pcm.data(), sound_driver.pcm_voices, sizeof sound_driver.pcm_voices), 0);
}

#if ZUWIN_STEREO
std::vector<std::int16_t> side_of(const std::vector<std::uint8_t>& wav, int side) {
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44 + 2 * side; at + 1 < wav.size(); at += kFrameBytes) {
    samples.push_back(static_cast<std::int16_t>(wav[at] | wav[at + 1] << 8));
  }
  return samples;
}

// With one channel panned hard left and every other one hard right (FM, which pans by
// attenuation, turned down), muting that channel leaves the right side as it was, sample for
// sample, and the left side silent.
TEST_F(ChannelMuteTest, AMutedChannelLeavesTheOtherSideAsItWas) {
  struct PanCase {
    int row;
    const char* settings;
  };
  const PanCase cases[] = {
      {0, "* PSG PAN\r\n100 0 0 100 0 100\r\n* PCM PAN\r\n0 100 0 100 0 100 0 100 0 100 0 100 0 100 0 100\r\n"},
      {2, "* PSG PAN\r\n0 100 0 100 100 0\r\n* PCM PAN\r\n0 100 0 100 0 100 0 100 0 100 0 100 0 100 0 100\r\n"},
      {12, "* PSG PAN\r\n0 100 0 100 0 100\r\n* PCM PAN\r\n100 0 0 100 0 100 0 100 0 100 0 100 0 100 0 100\r\n"},
      {13, "* PSG PAN\r\n0 100 0 100 0 100\r\n* PCM PAN\r\n0 100 100 0 0 100 0 100 0 100 0 100 0 100 0 100\r\n"},
      {14, "* PSG PAN\r\n0 100 0 100 0 100\r\n* PCM PAN\r\n0 100 0 100 100 0 0 100 0 100 0 100 0 100 0 100\r\n"},
  };
  for (const PanCase& test : cases) {
    write_test_file(directory_ / "song.txt", std::string(test.settings));
    PlaybackSettings playback;
    playback.fmVolume = 0;
    const std::vector<std::uint8_t> heard = export_with(playback);
    playback.mutedChannels = row(test.row);
    const std::vector<std::uint8_t> muted = export_with(playback);
    EXPECT_EQ(side_of(muted, 1), side_of(heard, 1)) << "row " << test.row;
    const std::vector<std::int16_t> left = side_of(muted, 0);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](std::int16_t sample) { return sample == 0; })) << "row " << test.row;
    EXPECT_NE(side_of(heard, 0), left) << "row " << test.row;
  }
}
#endif

}  // namespace
