// SdlWaveDevice through SDL's disk audio driver, which writes what the device plays to a file
// at the pace of a real device, and silence whenever nothing is queued.
#include "platform/sdl_wave_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stereo buffer of this many frames is 8192 × 2 × 2 = 32768 bytes.
constexpr int kBufferFrames = 8192;  // as the wave stream writes them
constexpr int kSampleBytes = 2;
// Loops poll at this period and stop after kGiveUpAfter, so a device that never reports fails the
// test instead of hanging it.
constexpr auto kPollPeriod = milliseconds(5);
constexpr auto kGiveUpAfter = std::chrono::seconds(10);
// Time for the audio thread to write out the last chunk it took from the queue.
constexpr auto kLastChunkWritten = milliseconds(200);

// Each test sets the environment before any device opens. The output file is named after the
// process id so that separate test processes never share a file.
class DiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    outputPath = std::filesystem::temp_directory_path() / ("sdl_wave_device_test_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outputPath.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove(outputPath); }

  // Reads the file back as little-endian 16-bit samples. A trailing odd byte is dropped by the
  // division and then fails the check.
  std::vector<std::int16_t> writtenSamples() const {
    std::ifstream in(outputPath, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(bytes.size() / kSampleBytes);
    for (std::size_t index = 0; index < samples.size(); ++index) {
      // Each byte goes through uint8_t first so a negative char cannot sign-extend into the high
      // bits; bytes 0x34 0x12 give 0x1234.
      samples[index] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * index]) |
                                                 static_cast<std::uint8_t>(bytes[2 * index + 1]) << 8);
    }
    EXPECT_EQ(bytes.size() % kSampleBytes, 0u);
    return samples;
  }

  std::filesystem::path outputPath;
};

// Buffer `buffer` of a song: samples that are never 0, so they stand out from the silence the
// driver writes while nothing is queued, and differ from buffer to buffer.
std::vector<std::int16_t> knownSamples(int buffer, int frames, int channels) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    // Magnitudes run from 1 to 30000, so they are never 0 and fit in int16_t. Buffer 0 gives 1 at
    // index 0 and -32 at index 1, and buffer 1 gives 7920 at index 0.
    const int magnitude = (buffer * 7919 + static_cast<int>(index) * 31) % 30000 + 1;
    samples[index] = static_cast<std::int16_t>(index % 2 == 0 ? magnitude : -magnitude);
  }
  return samples;
}

// Packs samples low byte first, the order writtenSamples reads back; write returns an empty string
// on success.
std::string writeSamples(SdlWaveDevice& device, int header, const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (const std::int16_t sample : samples) {
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
    bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
  }
  return device.write(header, bytes.data(), bytes.size());
}

// Works because knownSamples never yields 0, so only the driver's silence is removed.
std::vector<std::int16_t> withoutSilence(const std::vector<std::int16_t>& samples) {
  std::vector<std::int16_t> sound;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(sound), [](std::int16_t s) { return s != 0; });
  return sound;
}

TEST_F(DiskAudio, PlaysEveryBufferInOrderAndReportsEachOnceLikeTheWaveStreamUsesIt) {
  const struct {
    int channels;
    int buffers;
    int frames;
  } cases[] = {{2, 5, kBufferFrames}, {1, 4, kBufferFrames}, {2, 3, 1000}};
  for (const auto& c : cases) {
    SdlWaveDevice device;
    ASSERT_EQ(device.open(c.channels), "");
    std::vector<std::int16_t> expected;
    std::vector<int> written;
    std::vector<int> reported;
    // Two buffers at first, then one more for each one played, as the wave stream refills.
    auto writeNext = [&] {
      // Headers run 100, 101 and so on in writing order, the order the reports must match.
      const int header = 100 + static_cast<int>(written.size());
      const std::vector<std::int16_t> samples = knownSamples(static_cast<int>(written.size()), c.frames, c.channels);
      ASSERT_EQ(writeSamples(device, header, samples), "");
      expected.insert(expected.end(), samples.begin(), samples.end());
      written.push_back(header);
    };
    writeNext();
    writeNext();
    const Clock::time_point giveUp = Clock::now() + kGiveUpAfter;
    // Each report writes one more buffer until c.buffers are written, so two stay queued while any
    // remain. The loop ends once every buffer written has been reported.
    while (reported.size() < written.size() && Clock::now() < giveUp) {
      for (const int header : device.pollCompletedHeaders()) {
        reported.push_back(header);
        if (static_cast<int>(written.size()) < c.buffers) writeNext();
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
    EXPECT_EQ(reported, written) << c.channels << " channels, " << c.frames << " frames";
    // After waiting out the last chunk, a further poll must be empty, so no header is reported
    // twice.
    std::this_thread::sleep_for(kLastChunkWritten);
    EXPECT_TRUE(device.pollCompletedHeaders().empty());
    device.close();
    // Read after close; with silence removed, the file must hold every queued sample in order.
    EXPECT_EQ(withoutSilence(writtenSamples()), expected) << c.channels << " channels, " << c.frames << " frames";
  }
}

TEST_F(DiskAudio, ReportsABufferOnceItHasBeenPlayedNotSooner) {
  SdlWaveDevice device;
  ASSERT_EQ(device.open(2), "");
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(writeSamples(device, 1, knownSamples(0, kBufferFrames, 2)), "");
  ASSERT_EQ(writeSamples(device, 2, knownSamples(1, kBufferFrames, 2)), "");
  std::vector<std::pair<int, milliseconds>> reports;
  while (reports.size() < 2 && Clock::now() - start < kGiveUpAfter) {
    for (const int header : device.pollCompletedHeaders()) {
      reports.emplace_back(header, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  ASSERT_EQ(reports.size(), 2u);
  // 8192 frames last 186 ms; the driver takes about 23 ms at a time.
  EXPECT_EQ(reports[0].first, 1);
  // A report sent on queuing rather than on playing would arrive well before 150 ms.
  EXPECT_GE(reports[0].second, milliseconds(150));
  EXPECT_LT(reports[0].second, milliseconds(1500));
  EXPECT_EQ(reports[1].first, 2);
  // The second cannot come before two buffers' length, about 372 ms, less a margin.
  EXPECT_GE(reports[1].second, milliseconds(330));
}

TEST_F(DiskAudio, ResetDropsTheQueueAndReportsNothingOfIt) {
  SdlWaveDevice device;
  ASSERT_EQ(device.open(2), "");
  ASSERT_EQ(writeSamples(device, 1, knownSamples(0, kBufferFrames, 2)), "");
  ASSERT_EQ(writeSamples(device, 2, knownSamples(1, kBufferFrames, 2)), "");
  device.reset();
  // 400 ms is longer than both buffers would take to play, so any report of them would already
  // have arrived.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_TRUE(device.pollCompletedHeaders().empty());
  // The device plays on: a buffer written after the reset is reported alone.
  ASSERT_EQ(writeSamples(device, 3, knownSamples(2, 1000, 2)), "");
  std::vector<int> reported;
  const Clock::time_point giveUp = Clock::now() + kGiveUpAfter;
  while (reported.empty() && Clock::now() < giveUp) {
    reported = device.pollCompletedHeaders();
    std::this_thread::sleep_for(kPollPeriod);
  }
  EXPECT_EQ(reported, std::vector<int>{3});
}

TEST_F(DiskAudio, CanBeOpenedAgainAfterClosing) {
  SdlWaveDevice device;
  // Opening again after close works even when the channel count changes.
  for (const int channels : {1, 2, 1}) {
    ASSERT_EQ(device.open(channels), "") << channels;
    device.close();
  }
  EXPECT_TRUE(device.pollCompletedHeaders().empty());
}

TEST(SdlWaveDevice, OpeningWithAnUnknownDriverGivesSdlsReason) {
  // Outside the fixture this variable stays set, but each DiskAudio test sets it again in SetUp.
  setenv("SDL_AUDIODRIVER", "no_such_audio_driver", 1);
  SdlWaveDevice device;
  const std::string error = device.open(2);
  EXPECT_NE(error, "");
  EXPECT_TRUE(device.pollCompletedHeaders().empty());
  // Writing even zero bytes to a device that failed to open returns an error.
  EXPECT_EQ(device.write(1, nullptr, 0).empty(), false) << "writing to a device that did not open fails";
}

}  // namespace
