// The structured fuzzers' failing system calls (system_call_faults.h): each wrapped call of
// the file layer really fails where it is asked to, with the error it is given, and the
// player then reports the failure naming the file and leaves no partial file behind
// (run_checks.h). An injector that no longer failed anything would quietly take the file
// layer's failure paths out of the fuzzers.

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/common.h"
#include "player_runs.h"
#include "run_checks.h"
#include "random_fuzz_input.h"
#include "structured_song_decoder.h"
#include "song_builder.h"
#include "system_call_faults.h"
#include "work_directory.h"

namespace {

constexpr int kRenderedTicks = 30;
constexpr int kSampledInputs = 60;
constexpr std::size_t kLongestInput = 1024;

std::vector<std::uint8_t> randomInput(std::mt19937& random) { return randomFuzzInput(random, kLongestInput); }

// The name an export's failure gives its output.
std::string nameInFailures(const std::string& output) {
  return output == kStandardOutputName ? std::string("standard output") : output;
}

class SystemCallFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { createWorkDirectory(); }

  // Writes the input's files, then exports its song into `place` with `fault` armed; an
  // export to standard output writes to /dev/null, not among the test's lines.
  static FinishedRun exportWith(const DecodedSong& song, OutputPlace place, std::optional<SystemCallFault> fault,
                                ExportOptions options = {}) {
    writeInputFiles(viewsOf(song.files));
    FinishedRun run;
    run.command = SongCommand::exportWav;
    run.output = prepareOutput(place);
    options.tickLimit = kRenderedTicks;
    std::fflush(stdout);
    const int standardOutput = ::dup(STDOUT_FILENO);
    const int nullDevice = ::open("/dev/null", O_WRONLY);
    ::dup2(nullDevice, STDOUT_FILENO);
    armSystemCallFaults(fault);
    run.failure = runSongCommand(SongCommand::exportWav, SongNaming::songFile, options, 0, run.output);
    run.fault = disarmSystemCallFaults();
    run.silenceLeftUnwritten = leftSilenceUnwritten(run.command, options, run.failure);
    std::fflush(stdout);
    ::dup2(standardOutput, STDOUT_FILENO);
    ::close(standardOutput);
    ::close(nullDevice);
    return run;
  }

  // An undamaged song that exports without a failure, with no configuration file: Play reads
  // that first, and takes one it cannot read for one that is missing.
  static DecodedSong plainSong() {
    const std::vector<std::uint8_t> input(64, 0x5A);
    DecodedSong song = decodeStructuredSong(input, RawDamage::none);
    song.files[kConfigFile].reset();
    return song;
  }
};

TEST_F(SystemCallFaultsTest, WithoutAFaultTheExportWritesItsFile) {
  const FinishedRun run = exportWith(plainSong(), OutputPlace::newFile, std::nullopt);
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(run.fault);
  EXPECT_GT(wrappedCallsMade(WrappedCall::fopen), 0);
  EXPECT_GT(wrappedCallsMade(WrappedCall::fwrite), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(wavPath()));
  EXPECT_EQ(misbehaviourOf(run), "");
}

// Each call that writes the output, failed where a new file, a replaced file, a file with two
// names or standard output is written: the export fails naming its output and the error.
TEST_F(SystemCallFaultsTest, AFailedWriteFailsTheExportNamingItsOutputAndError) {
  constexpr int kLast = 0;  // the last call of its kind in the export: the files are read first
  struct Case {
    WrappedCall call;
    int occurrence;
    OutputPlace place;
    const char* what;
  };
  const Case cases[] = {
      {WrappedCall::fopen, kLast, OutputPlace::newFile, "the temporary file cannot be created"},
      {WrappedCall::fwrite, 1, OutputPlace::newFile, "a short write"},
      {WrappedCall::fflush, 1, OutputPlace::newFile, "the flush of the stream"},
      {WrappedCall::fsync, 1, OutputPlace::newFile, "the file's flush to the disk"},
      {WrappedCall::fsync, 2, OutputPlace::newFile, "the folder's flush to the disk"},
      {WrappedCall::fclose, kLast, OutputPlace::newFile, "the close of the written file"},
      {WrappedCall::rename, 1, OutputPlace::newFile, "the rename over the output"},
      {WrappedCall::open, 1, OutputPlace::existingFile, "the replacement file cannot be created"},
      {WrappedCall::fchmod, 1, OutputPlace::existingFile, "the replacement cannot take the old mode"},
      {WrappedCall::fdopen, 1, OutputPlace::existingFile, "no stream for the replacement"},
      {WrappedCall::open, 1, OutputPlace::fileWithTwoNames, "the file cannot be opened to overwrite"},
      {WrappedCall::fwrite, 1, OutputPlace::standardOutput, "a short write to standard output"},
  };
  const DecodedSong song = plainSong();
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    int occurrence = entry.occurrence;
    if (occurrence == kLast) {
      ASSERT_EQ(exportWith(song, entry.place, std::nullopt).failure, "");
      occurrence = wrappedCallsMade(entry.call);
    }
    const FinishedRun run = exportWith(song, entry.place, SystemCallFault{entry.call, occurrence, 0});
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->call, entry.call);
    EXPECT_TRUE(run.fault->writesData);
    EXPECT_NE(run.failure.find(nameInFailures(run.output)), std::string::npos) << run.failure;
    EXPECT_NE(run.failure.find(std::strerror(run.fault->error)), std::string::npos) << run.failure;
    EXPECT_EQ(misbehaviourOf(run), "");
  }
}

// A device that is always full fails the export on its own.
TEST_F(SystemCallFaultsTest, AnExportToAFullDeviceFails) {
  const FinishedRun run = exportWith(plainSong(), OutputPlace::fullDevice, std::nullopt);
  EXPECT_NE(run.failure.find("/dev/full"), std::string::npos) << run.failure;
  EXPECT_NE(run.failure.find(std::strerror(ENOSPC)), std::string::npos) << run.failure;
}

// An export that renders only silence and is asked to write no file then drops the partial
// file it began; that file's close failing loses no output, and the checks say nothing of it.
TEST_F(SystemCallFaultsTest, ASilentExportThatWritesNoFileLosesNothingWhenItsDroppedFileFailsToClose) {
  DecodedSong song = plainSong();
  SongBuilder builder;  // three ticks of nothing, then the end
  builder.commands.assign(3, 0xFF);
  builder.commands.push_back(0xFE);
  const std::vector<std::uint8_t> silent = builder.bytes();
  song.files[kSongFile] = std::string(silent.begin(), silent.end());
  ExportOptions options;
  options.skipSilentOutput = true;
  ASSERT_EQ(exportWith(song, OutputPlace::newFile, std::nullopt, options).failure, "");
  const FinishedRun run =
      exportWith(song, OutputPlace::newFile, SystemCallFault{WrappedCall::fclose, wrappedCallsMade(WrappedCall::fclose), 0}, options);
  ASSERT_TRUE(run.fault);
  EXPECT_TRUE(run.fault->writesData) << "the last close is the dropped partial file's";
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(run.silenceLeftUnwritten);
  EXPECT_FALSE(std::filesystem::exists(run.output));
  EXPECT_EQ(misbehaviourOf(run), "");
}

// The checks find what they are there for: a partial file left behind, a failure without its
// reason, and an export that keeps quiet about an output it could not write.
TEST_F(SystemCallFaultsTest, TheRunChecksFindAMisbehavingRun) {
  writeInputFiles(viewsOf(plainSong().files));
  FinishedRun quiet;
  quiet.command = SongCommand::exportWav;
  quiet.output = wavPath();
  quiet.fault = InjectedFault{WrappedCall::fwrite, ENOSPC, true};
  EXPECT_NE(misbehaviourOf(quiet), "");
  FinishedRun reasonless;
  reasonless.failure = wavPath() + ": cannot write: Success";
  EXPECT_NE(misbehaviourOf(reasonless), "");
  FinishedRun overwritten;
  overwritten.command = SongCommand::exportWav;
  overwritten.input = InputBefore{songPath(), "the song as it was"};
  EXPECT_NE(misbehaviourOf(overwritten), "");
  FinishedRun clean;
  EXPECT_EQ(misbehaviourOf(clean), "");
  std::ofstream(wavPath() + ".partial") << "half a file";
  EXPECT_NE(misbehaviourOf(clean), "");
}

// An export into one of the song's own files, by its name or through a link, is refused and
// leaves the file alone.
TEST_F(SystemCallFaultsTest, AnExportIntoTheSongsOwnFilesLeavesThemAlone) {
  std::mt19937 random(21);
  DecodedSong song;
  do {
    song = decodeStructuredSong(randomInput(random), RawDamage::none);
  } while (!song.files[kCompanionFile] || !song.files[kSettingsFile]);
  const std::pair<OutputPlace, std::string_view> places[] = {
      {OutputPlace::theSong, "is the song "},
      {OutputPlace::linkToTheSong, "is the song "},
      {OutputPlace::theCompanion, "is the song's companion file"},
      {OutputPlace::linkToTheCompanion, "is the song's companion file"},
      {OutputPlace::theSettings, "is the song's settings file"},
      {OutputPlace::linkToTheSettings, "is the song's settings file"},
  };
  for (const auto& [place, refusal] : places) {
    SCOPED_TRACE("output place " + std::to_string(static_cast<int>(place)));
    FinishedRun run = exportWith(song, place, std::nullopt);
    const FuzzFile input = *inputNamedBy(place);
    run.input = InputBefore{writtenFile(input).string(), *song.files[input]};
    EXPECT_NE(run.failure.find(refusal), std::string::npos) << run.failure;
    EXPECT_EQ(misbehaviourOf(run), "");
  }
}

// A sample of decoded inputs, each exported with a writing call failed: whenever the fault
// struck, the export fails naming its output and leaves no partial file; it strikes in most.
TEST_F(SystemCallFaultsTest, DecodedInputsWithAFailedWriteReportItAndLeaveNoPartialFile) {
  const WrappedCall writingCalls[] = {WrappedCall::fopen, WrappedCall::fwrite, WrappedCall::fflush,
                                      WrappedCall::fsync, WrappedCall::fclose, WrappedCall::rename};
  std::mt19937 random(3);
  int struck = 0;
  for (int input = 0; input < kSampledInputs; ++input) {
    SCOPED_TRACE("input " + std::to_string(input));
    const DecodedSong song = decodeStructuredSong(randomInput(random));
    const SystemCallFault fault{writingCalls[input % std::size(writingCalls)], 1, input};
    const FinishedRun run = exportWith(song, OutputPlace::newFile, fault);
    EXPECT_EQ(misbehaviourOf(run), "");
    if (run.fault && run.fault->writesData) {
      ++struck;
      EXPECT_NE(run.failure.find(run.output), std::string::npos) << run.failure;
    }
  }
  EXPECT_GT(struck, kSampledInputs / 2);
}

// Reading fails as well: a Play run whose first opened file cannot be opened or read stops
// with a failure that names a file of the work directory.
TEST_F(SystemCallFaultsTest, AFailedReadStopsPlayNamingTheFile) {
  const WrappedCall readingCalls[] = {WrappedCall::fopen, WrappedCall::fread};
  const DecodedSong song = plainSong();
  for (const WrappedCall call : readingCalls) {
    SCOPED_TRACE(wrappedCallName(call));
    writeInputFiles(viewsOf(song.files));
    armSystemCallFaults(SystemCallFault{call, 1, 0});
    FinishedRun run;
    run.failure = playSongFiles(kRenderedTicks);
    run.fault = disarmSystemCallFaults();
    ASSERT_TRUE(run.fault);
    EXPECT_FALSE(run.fault->writesData);
    EXPECT_NE(run.failure.find(workDirectory().string()), std::string::npos) << run.failure;
    EXPECT_EQ(misbehaviourOf(run), "");
  }
}

int faultsHeard = 0;
void hearFault() { ++faultsHeard; }

// Another injector counts from the failed call: the listener hears of the call that fails,
// as it fails, and of none that goes through.
TEST(SystemCallFaultListenerTest, HearsOfTheFailingCallAlone) {
  onInjectedFault(hearFault);
  armSystemCallFaults(SystemCallFault{WrappedCall::fopen, 2, 0});
  std::FILE* opened = std::fopen("/dev/null", "rb");
  const int heardAfterTheFirst = faultsHeard;
  std::FILE* failed = std::fopen("/dev/null", "rb");
  disarmSystemCallFaults();
  onInjectedFault(nullptr);
  ASSERT_NE(opened, nullptr);
  std::fclose(opened);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(heardAfterTheFirst, 0);
  EXPECT_EQ(faultsHeard, 1);
}

std::vector<std::pair<WrappedCall, int>> callsHeard;
void hearCall(WrappedCall call, int occurrence) { callsHeard.emplace_back(call, occurrence); }

// Another injector counts from any call of an armed run: the listener hears of each, the
// failing one too, with its occurrence, and of none outside the run.
TEST(SystemCallFaultListenerTest, HearsOfEveryCallOfTheRun) {
  callsHeard.reserve(4);
  onWrappedCall(hearCall);
  armSystemCallFaults(SystemCallFault{WrappedCall::fopen, 2, 0});
  std::FILE* opened = std::fopen("/dev/null", "rb");
  std::FILE* failed = std::fopen("/dev/null", "rb");
  struct stat status;
  const int statusRead = ::stat("/dev/null", &status);
  disarmSystemCallFaults();
  std::FILE* afterTheRun = std::fopen("/dev/null", "rb");
  onWrappedCall(nullptr);
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(afterTheRun, nullptr);
  std::fclose(opened);
  std::fclose(afterTheRun);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(statusRead, 0);
  const std::vector<std::pair<WrappedCall, int>> expected = {
      {WrappedCall::fopen, 1}, {WrappedCall::fopen, 2}, {WrappedCall::stat, 1}};
  EXPECT_EQ(callsHeard, expected);
}

// Regression: an export whose check of its output against the song's files met a failing
// status read took the output for another file, and wrote over the song through a link to
// it. Whichever status read fails, and with whichever error, the song stays as it was.
TEST_F(SystemCallFaultsTest, AFailedStatusReadNeverLetsAnExportWriteOverTheSong) {
  constexpr int kStatusErrorChoices = 3;
  const DecodedSong song = plainSong();
  exportWith(song, OutputPlace::linkToTheSong, std::nullopt);
  const int statusReads = wrappedCallsMade(WrappedCall::stat);
  ASSERT_GT(statusReads, 0);
  for (int occurrence = 1; occurrence <= statusReads; ++occurrence) {
    for (int errorChoice = 0; errorChoice < kStatusErrorChoices; ++errorChoice) {
      SCOPED_TRACE("status read " + std::to_string(occurrence) + ", error " + std::to_string(errorChoice));
      FinishedRun run =
          exportWith(song, OutputPlace::linkToTheSong, SystemCallFault{WrappedCall::stat, occurrence, errorChoice});
      run.input = InputBefore{songPath(), *song.files[kSongFile]};
      EXPECT_EQ(misbehaviourOf(run), "");
      EXPECT_NE(run.failure, "");
    }
  }
}

// Some decoded inputs ask for a failing call, of every kind, and most do not.
TEST_F(SystemCallFaultsTest, ShareOfDecodedInputsAskForEveryKindOfFailingCall) {
  constexpr int kInputs = 3000;
  std::mt19937 random(9);
  std::vector<int> asked(kWrappedCallCount);
  int faulted = 0;
  for (int input = 0; input < kInputs; ++input) {
    const DecodedSong song = decodeStructuredSong(randomInput(random));
    if (!song.fault) continue;
    ++faulted;
    ++asked[static_cast<int>(song.fault->call)];
  }
  for (int call = 0; call < kWrappedCallCount; ++call) {
    EXPECT_GT(asked[call], 0) << wrappedCallName(static_cast<WrappedCall>(call));
  }
  EXPECT_GT(faulted, kInputs / 5);
  EXPECT_LT(faulted, kInputs / 2);
}

// After memory ran out, the output that was there must be as it was, or the whole WAV file
// that an export wrote before it ran out; a file cut short or removed is a finding.
TEST_F(SystemCallFaultsTest, TheRunChecksFindAnOutputDamagedWhenMemoryRanOut) {
  writeInputFiles(viewsOf(plainSong().files));
  const std::string wholeWav = std::string("RIFF\x04\0\0\0WAVE", 12);
  struct Case {
    const char* name;
    std::optional<std::string> now;
    bool misbehaves;
  };
  const Case cases[] = {
      {"as it was", "the old output", false},
      {"a whole WAV file", wholeWav, false},
      {"cut short", wholeWav.substr(0, 10), true},
      {"removed", std::nullopt, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove(wavPath());
    if (test.now) std::ofstream(wavPath(), std::ios::binary) << *test.now;
    FinishedRun run;
    run.command = SongCommand::exportWav;
    run.output = wavPath();
    run.outOfMemory = true;
    run.outputBefore = "the old output";
    EXPECT_EQ(misbehaviourOf(run) != "", test.misbehaves) << misbehaviourOf(run);
  }
}

// Some decoded inputs run out of memory, at allocations early and late in the run, counted
// from its first allocation, from its last or as a share of all it makes.
TEST_F(SystemCallFaultsTest, AShareOfDecodedInputsRunsOutOfMemory) {
  constexpr int kInputs = 3000;
  constexpr long kLateAllocation = 1000;
  std::mt19937 random(11);
  int faulted = 0;
  long latest = 0;
  std::set<AllocationAnchor> anchors;
  for (int input = 0; input < kInputs; ++input) {
    const DecodedSong song = decodeStructuredSong(randomInput(random));
    if (!song.allocationFault) continue;
    ++faulted;
    anchors.insert(song.allocationFault->anchor);
    if (song.allocationFault->anchor == AllocationAnchor::firstAllocation) {
      latest = std::max(latest, song.allocationFault->occurrence);
    }
  }
  EXPECT_GT(faulted, kInputs / 20);
  EXPECT_LT(faulted, kInputs / 5);
  EXPECT_GT(latest, kLateAllocation);
  EXPECT_EQ(anchors.size(), std::size_t{kAllocationAnchorCount});
}

}  // namespace
