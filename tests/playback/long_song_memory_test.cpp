// The longest song an export renders: its length, and that the memory it takes beyond the
// audio itself stays bounded. A program of its own, so that the peak it reads is its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "every_voice_song.h"
#include "playback/song_export.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

constexpr int kFrameBytes = ZUWIN_STEREO ? 4 : 2;
constexpr int kLoopTicks = 4000;
constexpr int kLoopCount = 20;  // 21 passes: 84000 ticks asked for, more than a song may last
// The fade ends at (1195 + 4) x 60 = 71940 ticks, just before the 72000-tick limit.
constexpr int kFadeStartSeconds = 1195;
constexpr int kFadeSeconds = 4;
constexpr int kEndTick = (kFadeStartSeconds + kFadeSeconds) * 60;
constexpr std::int64_t kMegabyte = 1 << 20;
// What an export may take beyond its audio, and room for the test program itself.
constexpr std::int64_t kMemoryBeyondAudio = 40 * kMegabyte;
constexpr std::int64_t kTestProgramMargin = 4 * kMegabyte;

std::int64_t frames_of_ticks(int ticks) { return static_cast<std::int64_t>(ticks * 44100.0 / 59.94); }

// Every voice busy for kLoopTicks ticks, then a jump back to its second tick.
SongBuilder endlessly_looping_song() {
  SongBuilder song = every_voice_song(kLoopTicks);
  song.commands.pop_back();  // its end command
  const auto second_tick = static_cast<std::uint16_t>(
      std::find(song.commands.begin(), song.commands.end(), 0xFF) - song.commands.begin() + 1);
  song.command({0xFD, 0x00, static_cast<std::uint8_t>(second_tick & 0xFF),
                static_cast<std::uint8_t>(second_tick >> 8)});
  return song;
}

// The peak resident memory of this process so far, from /proc/self/status.
std::int64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::int64_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

TEST(LongSongMemoryTest, TheLongestSongExportsWholeWithMemoryBeyondItsAudioBounded) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory hides the export's own";
  const fs::path directory = make_test_directory("long_song");
  write_test_file(directory / "song.zu", endlessly_looping_song().bytes());
  write_test_file(directory / "EVERY.zup", every_voice_samples());

  ExportOptions options;
  options.playbackSettings.loopCount = kLoopCount;
  options.overrides.fadeStartSeconds = kFadeStartSeconds;
  options.overrides.fadeSeconds = kFadeSeconds;
  const fs::path wav = directory / "song.wav";
  ASSERT_EQ(exportSong((directory / "song.zu").string(), wav.string(), options), "");
  const std::int64_t peak = peak_resident_bytes();

  EXPECT_EQ(lastSongReport().renderedTicks, kEndTick);
  const std::int64_t audio_bytes = frames_of_ticks(kEndTick) * kFrameBytes;
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(wav)), 44 + audio_bytes);
  ASSERT_GT(peak, 0);
  EXPECT_LE(peak, audio_bytes + kMemoryBeyondAudio + kTestProgramMargin)
      << "peak " << peak / kMegabyte << " MB for " << audio_bytes / kMegabyte << " MB of audio";
  fs::remove_all(directory.parent_path());
}

}  // namespace
