// The Play, Stop and Next flows and the wave stream, run headless: a virtual device plays
// the buffers it is given on a virtual clock, a virtual window records what it is asked to
// show, and the test moves time forward in milliseconds.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/common.h"
#include "playback/play_control.h"
#include "playback/song_export.h"
#include "playback/wave_stream.h"
#include "song_builder.h"
#include "synth/sound_generation.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimerPeriodMilliseconds = 16;
// One device buffer of 8192 frames lasts this long at 44100 frames a second.
constexpr double kBufferMilliseconds = 8192 * 1000.0 / 44100;

struct QueuedBuffer {
  int header;
  std::vector<std::uint8_t> bytes;
};

// Plays what it is given in order, one buffer every kBufferMilliseconds, and reports each
// back by its header. A reset reports the dropped buffers back later, as a real device may.
class VirtualDevice : public WaveDevice {
 public:
  std::string open(int channels) override {
    ++openings;
    if (!openError.empty()) return openError;
    channelsOpened = channels;
    isOpen = true;
    return {};
  }
  std::string write(int header, const std::uint8_t* bytes, std::size_t length) override {
    headersWritten.push_back(header);
    if (writesBeforeFailure == 0) return "the device was unplugged";
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    queue.push_back({header, std::vector<std::uint8_t>(bytes, bytes + length)});
    return {};
  }
  void reset() override {
    for (const QueuedBuffer& buffer : queue) staleReports.push_back(buffer.header);
    queue.clear();
  }
  void close() override { isOpen = false; }

  // The device's side of one millisecond: plays the head buffer when it is due.
  bool bufferPlayedAt(double now, int& header) {
    if (!isOpen || queue.empty()) {
      nextDue = now + kBufferMilliseconds;
      return false;
    }
    if (now < nextDue) return false;
    nextDue += kBufferMilliseconds;
    header = queue.front().header;
    heard.insert(heard.end(), queue.front().bytes.begin(), queue.front().bytes.end());
    queue.pop_front();
    return true;
  }

  std::string openError;
  int writesBeforeFailure = -1;  // -1: never fails
  int openings = 0;
  int channelsOpened = 0;
  bool isOpen = false;
  std::vector<int> headersWritten;
  std::deque<QueuedBuffer> queue;
  std::vector<int> staleReports;
  std::vector<std::uint8_t> heard;  // every byte played, in order
  double nextDue = 0;
};

class VirtualWindow : public PlayerWindow {
 public:
  PlaybackBoxTexts boxTexts() override { return boxes; }
  bool wavExportChecked() override { return wavExport; }
  int displayFix() override { return 2; }
  void showTitle(const std::string& title) override { titles.push_back(title); }
  void showFailure(const std::string& message) override { failures.push_back(message); }
  void startRenderTimer() override { timerRunning = true; }
  void killRenderTimer() override { timerRunning = false; }
  void presentScreen(int) override { ++presentations; }
  void endWindow() override { ended = true; }

  PlaybackBoxTexts boxes{"80", "0", "100", "100", "100"};
  bool wavExport = false;
  bool timerRunning = false;
  bool ended = false;
  int presentations = 0;
  std::vector<std::string> titles;
  std::vector<std::string> failures;
};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Song titles are pairs of bytes: a title of odd length keeps one padding byte.
std::string title_of(const std::string& name) { return name.size() % 2 == 0 ? name : name + " "; }

// A PSG tone held for `ticks` ticks, titled by its name.
SongBuilder tone_song(int ticks, const std::string& name) {
  SongBuilder song;
  song.title = title_of(name);
  song.command({0x40, 0xFE, 0x48, 0x0F});
  for (int tick = 0; tick < ticks; ++tick) song.end_tick();
  song.command({0xFE});
  return song;
}

class PlayControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    waveStream.headerIndex = 0;
    startPlayback(window_, device_);
    fileList = FileList{};
  }
  void TearDown() override {
    destroyWindow(now_);
    fs::remove_all(directory_);
  }

  std::string song(const std::string& name, int ticks) {
    write_test_file(directory_ / (name + ".zu"), tone_song(ticks, name).bytes());
    return (directory_ / (name + ".zu")).string();
  }
  void drop(const std::vector<std::string>& names) {
    fileList.entries = names;
    fileList.count = static_cast<int>(names.size());
  }
  // Moves the virtual clock on, delivering timer ticks and played buffers as they fall due.
  void runFor(int milliseconds) {
    for (int step = 0; step < milliseconds; ++step) {
      ++now_;
      if (window_.timerRunning && now_ % kTimerPeriodMilliseconds == 0) onRenderTimer(now_);
      int header = 0;
      if (device_.bufferPlayedAt(static_cast<double>(now_), header)) onWaveBufferDone(header, now_);
    }
  }
  void runUntilIdle(int limitMilliseconds = 60000) {
    for (int waited = 0; waited < limitMilliseconds && (playbackState.playBusy || device_.isOpen); waited += 10) runFor(10);
  }

  fs::path directory_;
  VirtualDevice device_;
  VirtualWindow window_;
  std::int64_t now_ = 0;
};

TEST_F(PlayControlTest, PlayWithAnEmptyListDoesNothing) {
  play(now_);
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_EQ(device_.openings, 0);
  EXPECT_TRUE(window_.failures.empty());
}

// A refused drop leaves a count without entries: Play must not read them.
TEST_F(PlayControlTest, ARefusedDropCountsAsAnEmptyList) {
  fileList.count = kMaxDroppedFiles;
  play(now_);
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_EQ(device_.openings, 0);
}

// Songs play in drop order; other extensions are skipped without a word; a dropped .wav or
// .txt name plays its song.
TEST_F(PlayControlTest, SongsPlayInDropOrder) {
  const std::string c = song("c", 30);
  const std::string a = song("a", 30);
  song("b", 30);
  drop({c, (directory_ / "notes.doc").string(), a, (directory_ / "b.TXT").string()});
  play(now_);
  EXPECT_TRUE(playbackState.playBusy);
  runUntilIdle();
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("c"), title_of("a"), title_of("b")}));
  EXPECT_TRUE(window_.failures.empty());
  EXPECT_EQ(device_.openings, 3);
  EXPECT_EQ(fileList.entries[3], (directory_ / "b.zu").string());  // the entry names the song it played
  EXPECT_FALSE(playbackState.playBusy);
}

// A drop while a song plays replaces the entries the run walks next; the song playing is
// still exported under its own name.
TEST_F(PlayControlTest, ADropWhilePlayingChangesWhatComesNext) {
  window_.wavExport = true;
  drop({song("first", 3000), song("second", 30), song("third", 30), song("fourth", 30)});
  play(now_);
  drop({song("fifth", 30)});
  runUntilIdle();
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("first")}));
  EXPECT_TRUE(fs::exists(directory_ / "first.wav"));
  EXPECT_TRUE(window_.failures.empty());
}

TEST_F(PlayControlTest, PlayWhileBusyIsIgnored) {
  drop({song("first", 300), song("second", 30)});
  play(now_);
  runFor(500);
  play(now_);
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("first")}));
  EXPECT_EQ(device_.openings, 1);
}

bool silent(std::vector<std::uint8_t>::const_iterator begin, std::vector<std::uint8_t>::const_iterator end) {
  return std::all_of(begin, end, [](std::uint8_t byte) { return byte == 0; });
}

class MuteWhilePlayingTest : public PlayControlTest, public ::testing::WithParamInterface<bool> {};

// Muting while the song plays on (it has rendered to its end long before, and with WAV Export
// its run has ended): the song renders again from its start with the channel muted, and the
// rest of it is heard without it.
TEST_P(MuteWhilePlayingTest, SilencesTheRestOfTheSong) {
  window_.wavExport = GetParam();
  const std::string path = song("tune", 600);
  ASSERT_EQ(exportSong(path, (directory_ / "reference.wav").string(), {}), "");
  const std::vector<std::uint8_t> reference = read_bytes(directory_ / "reference.wav");
  const auto second = static_cast<std::ptrdiff_t>(44100 * kOutputFrameBytes);
  drop({path});
  play(now_);
  runFor(3000);
  setUnheardChannels(1);  // PSG A, the song's one voice
  runUntilIdle();
  EXPECT_TRUE(window_.failures.empty());
  ASSERT_GE(device_.heard.size(), reference.size() - kWavHeaderBytes);
  EXPECT_TRUE(std::equal(reference.begin() + kWavHeaderBytes, reference.begin() + kWavHeaderBytes + second,
                         device_.heard.begin()));
  const auto end = device_.heard.begin() + static_cast<std::ptrdiff_t>(reference.size() - kWavHeaderBytes);
  EXPECT_FALSE(silent(reference.end() - 5 * second, reference.end()));
  EXPECT_TRUE(silent(end - 5 * second, end));
}

INSTANTIATE_TEST_SUITE_P(WavExport, MuteWhilePlayingTest, ::testing::Bool());

// A song muted as soon as it starts is exported muted from its first frame; the next song
// keeps the mute.
TEST_F(PlayControlTest, AWavExportHoldsTheMuteFromTheStart) {
  window_.wavExport = true;
  drop({song("first", 3000), song("second", 60)});
  play(now_);
  setUnheardChannels(kEveryChannel);
  runUntilIdle();
  EXPECT_TRUE(window_.failures.empty());
  for (const char* name : {"first.wav", "second.wav"}) {
    const std::vector<std::uint8_t> wav = read_bytes(directory_ / name);
    ASSERT_GT(wav.size(), 44100u) << name;
    EXPECT_TRUE(silent(wav.begin() + kWavHeaderBytes, wav.end())) << name;
  }
  setUnheardChannels(0);
}

// Everything the device was handed is the song's frames, then silence: no gap, no repeat.
TEST_F(PlayControlTest, TheDeviceHearsTheSongsFramesThenSilence) {
  const std::string path = song("tune", 200);
  ASSERT_EQ(exportSong(path, (directory_ / "reference.wav").string(), {}), "");
  const std::vector<std::uint8_t> reference = read_bytes(directory_ / "reference.wav");
  drop({path});
  play(now_);
  runUntilIdle();
  ASSERT_GE(device_.heard.size(), reference.size() - kWavHeaderBytes);
  EXPECT_TRUE(std::equal(reference.begin() + kWavHeaderBytes, reference.end(), device_.heard.begin()));
  EXPECT_TRUE(std::all_of(device_.heard.begin() + static_cast<std::ptrdiff_t>(reference.size() - kWavHeaderBytes),
                          device_.heard.end(), [](std::uint8_t byte) { return byte == 0; }));
  EXPECT_EQ(device_.channelsOpened, kOutputSides);
}

TEST_F(PlayControlTest, ABoxOutOfRangeStopsTheRunBeforeAnySongLoads) {
  window_.boxes.loopCount = "21";
  drop({song("tune", 30)});
  play(now_);
  EXPECT_EQ(window_.failures, (std::vector<std::string>{"ループ回数が範囲外です ( 0-20 ) : Loop count out of range"}));
  EXPECT_TRUE(window_.titles.empty());
  EXPECT_EQ(device_.openings, 0);
  EXPECT_EQ(playbackState.settings.loopCount, 21);  // stored before it was checked
  EXPECT_FALSE(playbackState.playBusy);
}

struct BoxCase {
  const char* text;
  std::int32_t value;
};

TEST(BoxValueTest, ReadsLikeTheCLibrary) {
  const BoxCase cases[] = {{"80", 80}, {"  42", 42}, {"+7", 7}, {"-3", -3}, {"12abc", 12}, {"abc", 0}, {"", 0},
                           {"99999999999", INT32_MAX}};
  for (const BoxCase& test : cases) EXPECT_EQ(boxValue(test.text), test.value) << '"' << test.text << '"';
}

TEST_F(PlayControlTest, StopEndsTheRun) {
  drop({song("first", 600), song("second", 30)});
  play(now_);
  stop(now_);
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_FALSE(device_.isOpen);
  EXPECT_FALSE(window_.timerRunning);
  EXPECT_EQ(playbackState.renderState, -1);
  runFor(1000);
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("first")}));
}

// Next during the last song ends the run, and exports nothing for that song. Each timer tick
// renders as many ticks as this machine manages in its budget, so a fast one may finish the
// song within a few ticks: Next comes before the first, with only the head start rendered.
TEST_F(PlayControlTest, NextDuringTheLastSongEndsTheRunWithoutExport) {
  window_.wavExport = true;
  drop({song("only", 3000)});
  play(now_);
  runFor(kTimerPeriodMilliseconds - 1);
  ASSERT_EQ(playbackState.step, PlayStep::rendering);
  next(now_);
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_FALSE(device_.isOpen);
  EXPECT_FALSE(fs::exists(directory_ / "only.wav"));
}

TEST_F(PlayControlTest, NextGoesOnWithTheNextSong) {
  drop({song("first", 3000), song("second", 30)});
  play(now_);
  runFor(300);
  next(now_);
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("first"), title_of("second")}));
  EXPECT_TRUE(playbackState.playBusy);
  runUntilIdle();
  EXPECT_TRUE(window_.failures.empty());
}

// With WAV Export checked each song is exported and the next starts as soon as rendering
// ends; the last keeps sounding until the countdown closes the device.
TEST_F(PlayControlTest, WavExportStartsTheNextSongAtOnceAndTheLastDrains) {
  window_.wavExport = true;
  drop({song("first", 100), song("second", 100)});
  play(now_);
  runFor(200);
  EXPECT_EQ(window_.titles.size(), 2u);  // rendered long before it was heard
  runUntilIdle();
  EXPECT_TRUE(fs::exists(directory_ / "first.wav"));
  EXPECT_TRUE(fs::exists(directory_ / "second.wav"));
  EXPECT_EQ(device_.openings, 2);
  // The last song was heard whole before the device closed.
  EXPECT_GE(device_.heard.size(), static_cast<std::size_t>(first_frame_of_tick(100) * kOutputFrameBytes));
}

// A song shorter than the head start still opens the device, is exported and drains.
TEST_F(PlayControlTest, ASongShorterThanTheHeadStartPlaysWhole) {
  window_.wavExport = true;
  drop({song("short", 20)});
  play(now_);
  EXPECT_EQ(device_.openings, 1);
  runUntilIdle();
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(directory_ / "short.wav")),
            kWavHeaderBytes + first_frame_of_tick(20) * kOutputFrameBytes);
  EXPECT_FALSE(device_.isOpen);
}

TEST_F(PlayControlTest, ADeviceThatFailsToOpenEndsTheRun) {
  device_.openError = "no such device";
  drop({song("tune", 30), song("other", 30)});
  play(now_);
  EXPECT_EQ(window_.failures, (std::vector<std::string>{"no such device"}));
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_FALSE(window_.timerRunning);
}

// A write that fails mid-song is shown at once; the song still renders to its end, and the
// run ends once the next song has loaded, showing the same text again.
TEST_F(PlayControlTest, AWriteFailureIsShownAtOnceAndAgainAfterTheNextLoad) {
  device_.writesBeforeFailure = 4;
  drop({song("first", 300), song("second", 30), song("third", 30)});
  play(now_);
  runUntilIdle();
  EXPECT_EQ(window_.failures, (std::vector<std::string>{"the device was unplugged", "the device was unplugged"}));
  EXPECT_EQ(window_.titles, (std::vector<std::string>{title_of("first")}));  // the second's load found the failure
  EXPECT_FALSE(playbackState.playBusy);
}

// Buffers dropped by a close come back after the next song has opened the device: they name
// headers of the earlier pair and are ignored.
TEST_F(PlayControlTest, AReportForAnOldHeaderPairIsIgnored) {
  drop({song("first", 3000), song("second", 3000)});
  play(now_);
  runFor(100);
  next(now_);
  ASSERT_FALSE(device_.staleReports.empty());
  const std::size_t writes = device_.headersWritten.size();
  for (int header : device_.staleReports) onWaveBufferDone(header, now_);
  EXPECT_EQ(device_.headersWritten.size(), writes);
  EXPECT_TRUE(window_.failures.empty());
}

// Each opening takes the next of eight header pairs: the ninth reuses the first.
TEST_F(PlayControlTest, TheNinthOpeningReusesTheFirstHeaderPair) {
  std::vector<std::string> songs;
  for (int index = 0; index < 9; ++index) songs.push_back(song("song" + std::to_string(index), 3000));
  drop(songs);
  play(now_);
  std::vector<int> firstHeaders{device_.headersWritten.front()};
  for (int index = 1; index < 9; ++index) {
    runFor(50);
    next(now_);
    firstHeaders.push_back(device_.headersWritten[device_.headersWritten.size() - 2]);
  }
  EXPECT_EQ(firstHeaders, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
}

TEST_F(PlayControlTest, QuitStopsEverythingAndEndsTheWindow) {
  drop({song("tune", 3000)});
  play(now_);
  runFor(100);
  quit(now_);
  EXPECT_TRUE(window_.ended);
  EXPECT_FALSE(device_.isOpen);
  EXPECT_FALSE(playbackState.playBusy);
  EXPECT_EQ(playbackState.renderState, -1);
}

// After a normal run with WAV Export the timer goes on: it closes the device once the
// countdown runs out, and then rests.
TEST_F(PlayControlTest, TheTimerOutlivesANormalRunUntilTheDeviceCloses) {
  window_.wavExport = true;
  drop({song("tune", 30)});
  play(now_);
  for (int waited = 0; waited < 10000 && playbackState.playBusy; waited += 10) runFor(10);
  EXPECT_TRUE(window_.timerRunning);
  EXPECT_TRUE(device_.isOpen);
  runUntilIdle();
  EXPECT_FALSE(device_.isOpen);
  EXPECT_FALSE(window_.timerRunning);
}

}  // namespace
