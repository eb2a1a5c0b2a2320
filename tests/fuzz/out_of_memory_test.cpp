// Memory running out during the command line's export: wherever an allocation fails, the
// program says so in one line naming itself (and the song, once it works on one), ends with
// the failure status, and leaves no partial file behind, the song untouched and the output
// it was to replace either as it was or complete. Each run is a child process of its own, as
// the program ends after the failure and its state is not meant to go on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "allocation_faults.h"
#include "app/export_command.h"
#include "common/common.h"
#include "every_voice_song.h"
#include "platform/file_system.h"
#include "playback/song_export.h"
#include "song_builder.h"
#include "system_call_faults.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSongTicks = 120;
constexpr const char* kProgramName = "zuwin-stereo";
constexpr int kExitFailure = 1;
// A child's status when the allocation it was to fail never came.
constexpr int kNothingFailed = 99;

std::string contentsOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int runCommandLineWithoutWindow(const std::vector<std::string>& arguments) {
  return runCommandLine(kProgramName, arguments, [](const std::string&, const CommandLine&) { return 1; });
}

struct ChildRun {
  int status = -1;
  std::string standardError;
};

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = (directory_ / "song.zu").string();
    output_ = (directory_ / "song.wav").string();
    write_test_file(song_, every_voice_song(kSongTicks).bytes());
    write_test_file(directory_ / "EVERY.zup", every_voice_samples());
    // What a process allocates once and keeps, the synthesis's tables, is made before the
    // allocations are counted, as the children inherit it.
    ASSERT_EQ(runCommandLineWithoutWindow(exportArguments()), 0);
    write_test_file(output_, std::string(kOldOutput));
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The export of the song, into its WAV file beside it, which exists.
  std::vector<std::string> exportArguments() const { return {"--export", song_}; }

  // The export in a child process whose `occurrence`th allocation fails.
  ChildRun exportFailingAllocation(long occurrence) const {
    const fs::path errors = directory_ / "errors.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int nullDevice = ::open("/dev/null", O_WRONLY);
      ::dup2(errorFile, STDERR_FILENO);
      ::dup2(nullDevice, STDOUT_FILENO);
      const std::vector<std::string> arguments = exportArguments();
      armAllocationFaults(AllocationFault{occurrence});
      const int status = runCommandLineWithoutWindow(arguments);
      const bool failed = disarmAllocationFaults();
      std::fflush(stderr);
      _exit(failed ? status : kNothingFailed);
    }
    ChildRun run;
    int waitStatus = 0;
    if (child > 0 && waitpid(child, &waitStatus, 0) == child) {
      run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    }
    run.standardError = contentsOf(errors);
    fs::remove(errors);
    return run;
  }

  std::vector<std::string> partialFiles() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
      if (entry.path().extension() == ".partial") found.push_back(entry.path().filename().string());
    }
    return found;
  }

  static constexpr std::string_view kOldOutput = "the output as it was before the export";
  fs::path directory_;
  std::string song_;
  std::string output_;
};

TEST_F(OutOfMemoryTest, AnExportEndsCleanlyWhereverMemoryRunsOut) {
  // A whole export first, counting its allocations; its WAV file is what a complete one holds.
  const std::string song = contentsOf(song_);
  const std::vector<std::string> arguments = exportArguments();
  armAllocationFaults(std::nullopt);
  ASSERT_EQ(runCommandLineWithoutWindow(arguments), 0);
  disarmAllocationFaults();
  const long allocations = allocationsMade();
  const std::string completeExport = contentsOf(output_);
  write_test_file(output_, std::string(kOldOutput));
  ASSERT_GT(allocations, 8);

  const long occurrences[] = {1, 2, allocations / 8, allocations / 4, allocations / 2, 3 * allocations / 4,
                              allocations - 2, allocations - 1, allocations};
  for (const long occurrence : occurrences) {
    SCOPED_TRACE("allocation " + std::to_string(occurrence) + " of " + std::to_string(allocations));
    const ChildRun run = exportFailingAllocation(occurrence);
    EXPECT_EQ(run.status, kExitFailure);
    const std::string namedFailure = std::string(kProgramName) + ": " + song_ + ": out of memory\n";
    const std::string plainFailure = std::string(kProgramName) + ": out of memory\n";
    EXPECT_TRUE(run.standardError == namedFailure || run.standardError == plainFailure) << run.standardError;
    EXPECT_EQ(partialFiles(), std::vector<std::string>{});
    EXPECT_EQ(contentsOf(song_), song);
    const std::string output = contentsOf(output_);
    EXPECT_TRUE(output == kOldOutput || output == completeExport) << output.size() << " bytes";
    write_test_file(output_, std::string(kOldOutput));
  }
}

TEST_F(OutOfMemoryTest, TheFailureNamesTheSongOnceTheExportWorksOnIt) {
  // The command line's own allocations come first, then the song's: the difference between an
  // export of the song twice over and one of it once is the song's share, which ends the run.
  const std::vector<std::string> once = exportArguments();
  std::vector<std::string> twice = once;
  twice.push_back(song_);
  armAllocationFaults(std::nullopt);
  ASSERT_EQ(runCommandLineWithoutWindow(once), 0);
  const long onceAllocations = allocationsMade();
  armAllocationFaults(std::nullopt);
  ASSERT_EQ(runCommandLineWithoutWindow(twice), 0);
  disarmAllocationFaults();
  const long songAllocations = allocationsMade() - onceAllocations;
  ASSERT_GT(songAllocations, 2);
  write_test_file(output_, std::string(kOldOutput));

  const ChildRun run = exportFailingAllocation(onceAllocations - songAllocations / 2);
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.standardError, std::string(kProgramName) + ": " + song_ + ": out of memory\n");
  EXPECT_EQ(contentsOf(output_), kOldOutput);
}

// A failing allocation counted from the end of a run, as a share of it or of its call paths,
// from one of its system calls, from its failed one or from its last one before its failure
// lands on one of the run's allocations, from its first to its last; counted from a call the
// run did not make, on none.
TEST(AllocationFaultTest, AFaultCountedFromTheEndOrAsAShareLandsInTheRun) {
  struct Case {
    AllocationFault fault;
    long allocations;
    long occurrence;  // counted from the first
  };
  // The run made its first stat after 10 allocations, its second after 0, its first fopen
  // after 99.
  CountedAllocations::MadeAtCalls madeAtCalls = CountedAllocations::noCallsMade();
  madeAtCalls[static_cast<int>(WrappedCall::stat)][0] = 10;
  madeAtCalls[static_cast<int>(WrappedCall::stat)][1] = 0;
  madeAtCalls[static_cast<int>(WrappedCall::fopen)][0] = 99;
  const auto aroundCall = [](long offset, WrappedCall call, int callOccurrence) {
    return AllocationFault{offset, AllocationAnchor::aroundASystemCall, call, callOccurrence};
  };
  const Case cases[] = {
      {{5, AllocationAnchor::firstAllocation}, 100, 5},
      {{500, AllocationAnchor::firstAllocation}, 100, 500},  // past the run's end: nothing fails
      {{1, AllocationAnchor::lastAllocation}, 100, 100},
      {{100, AllocationAnchor::lastAllocation}, 100, 1},
      {{101, AllocationAnchor::lastAllocation}, 100, 1},
      {{0, AllocationAnchor::shareOfTheRun}, 100, 1},
      {{kWholeRunShare / 2, AllocationAnchor::shareOfTheRun}, 100, 51},
      {{kWholeRunShare - 1, AllocationAnchor::shareOfTheRun}, 100, 100},
      {{kWholeRunShare - 1, AllocationAnchor::shareOfTheRun}, 1, 1},
      // The run's four call paths first allocate at 1, 2, 40 and 90.
      {{0, AllocationAnchor::shareOfTheCallPaths}, 100, 1},
      {{kWholeRunShare / 2, AllocationAnchor::shareOfTheCallPaths}, 100, 40},
      {{kWholeRunShare - 1, AllocationAnchor::shareOfTheCallPaths}, 100, 90},
      {aroundCall(0, WrappedCall::stat, 1), 100, 10},
      {aroundCall(1, WrappedCall::stat, 1), 100, 11},
      {aroundCall(-7, WrappedCall::stat, 1), 100, 3},
      {aroundCall(-7, WrappedCall::stat, 2), 100, 1},
      {aroundCall(8, WrappedCall::fopen, 1), 100, 107},  // past the run's end: nothing fails
      {aroundCall(1, WrappedCall::stat, 3), 100, 101},   // a call the run did not make
      {aroundCall(1, WrappedCall::open, 1), 100, 101},
      {aroundCall(1, WrappedCall::stat, kNotedCallsOfAKind + 1), 100, 101},
      // A system call failed after the run's 60th allocation.
      {{1, AllocationAnchor::failedCall}, 100, 61},
      {{30, AllocationAnchor::failedCall}, 100, 90},
      // The run made its last call before its failure after its 70th allocation.
      {{0, AllocationAnchor::failureBegan}, 100, 70},
      {{1, AllocationAnchor::failureBegan}, 100, 71},
      {{-3, AllocationAnchor::failureBegan}, 100, 67},
      {{-80, AllocationAnchor::failureBegan}, 100, 1},
      {{31, AllocationAnchor::failureBegan}, 100, 101},  // past the run's end: nothing fails
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE("anchor " + std::to_string(static_cast<int>(entry.fault.anchor)) + ", occurrence " +
                 std::to_string(entry.fault.occurrence) + " of " + std::to_string(entry.allocations));
    EXPECT_EQ(needsCountedRun(entry.fault), entry.fault.anchor != AllocationAnchor::firstAllocation);
    const AllocationFault placed =
        countedFromTheStart(entry.fault, CountedAllocations{entry.allocations, {1, 2, 40, 90}, 60, madeAtCalls, 70});
    EXPECT_EQ(placed.anchor, AllocationAnchor::firstAllocation);
    EXPECT_EQ(placed.occurrence, entry.occurrence);
  }
  // A run where no call failed fails nothing, nor one that made no call.
  const CountedAllocations noCallFailed{100, {1}, std::nullopt};
  EXPECT_EQ(countedFromTheStart({1, AllocationAnchor::failedCall}, noCallFailed).occurrence, 101);
  EXPECT_EQ(countedFromTheStart({1, AllocationAnchor::failureBegan}, noCallFailed).occurrence, 101);
}

// A counted run tells how many allocations it had made at its last system call before it
// told of its failure, or at its last one; a run that fails an allocation tells nothing.
TEST(AllocationFaultTest, ACountedRunTellsWhereItsFailureBegan) {
  static bool told = false;
  watchForTheFailure([] { return told; });
  struct Case {
    const char* name;
    bool counted;
    int toldAfterCall;  // the run tells of its failure after this many of its calls; 0: never
    std::optional<long> madeAtTheLastCall;
  };
  // Each run makes three calls, the first after 1 allocation, the second after 3, the third
  // after 6, and one allocation more.
  const Case cases[] = {
      {"a run that tells of no failure", true, 0, 6},
      {"told after the second call", true, 2, 3},
      {"told after the first call", true, 1, 1},
      {"told after the last call", true, 3, 6},
      {"a run that fails an allocation", false, 2, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::unique_ptr<int>> kept;
    kept.reserve(8);
    const auto allocate = [&kept](int allocations) {
      for (int allocation = 0; allocation < allocations; ++allocation) kept.push_back(std::make_unique<int>(allocation));
    };
    told = false;
    if (test.counted) {
      armAllocationCounting();
    } else {
      armAllocationFaults(AllocationFault{100});
    }
    const int allocationsBeforeCall[] = {1, 2, 3};
    int call = 0;
    for (const int allocations : allocationsBeforeCall) {
      allocate(allocations);
      noteTheCall(WrappedCall::stat, ++call);
      told = told || call == test.toldAfterCall;
    }
    allocate(1);
    disarmAllocationFaults();
    EXPECT_EQ(countedAllocations().madeAtTheLastCall, test.madeAtTheLastCall);
  }
  // A run that makes no call tells nothing.
  armAllocationCounting();
  disarmAllocationFaults();
  EXPECT_EQ(countedAllocations().madeAtTheLastCall, std::nullopt);
  watchForTheFailure(nullptr);
}

// Where the export of a song fails, the allocations counted from the run's last system call
// before it told of its failure are those that tell it: each one that fails ends the run out
// of memory before the failure is told (the player's error text, where the loader tells of
// it, is still empty), up to the few allocations that the structured fuzzers count from that
// call.
TEST_F(OutOfMemoryTest, AFaultCountedFromWhereTheFailureBeganCutsItsTellingShort) {
  constexpr long kMostAllocationsOfTheFailure = 16;
  onWrappedCall(noteTheCall);
  watchForTheFailure([] { return !errorTextIsEmpty(); });
  const std::string missingSong = (directory_ / "missing.zu").string();
  const fs::path companion = directory_ / "EVERY.zup";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string song;
    std::string output;
    bool toldByTheLoader;
  };
  const Case cases[] = {
      {"a missing song", [] {}, missingSong, output_, true},
      {"an output that is a folder", [&] { fs::create_directory(directory_ / "folder.wav"); }, song_,
       (directory_ / "folder.wav").string(), false},
      {"a companion file that is a folder",
       [&] {
         fs::remove(companion);
         fs::create_directory(companion);
       },
       song_, output_, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.prepare();
    // The export, its allocations counted, or with `fault`; whether the fault came, and the
    // failure the export returned, if it returned.
    const auto exportSongOnce = [&](const std::optional<AllocationFault>& fault) {
      clearErrorText();
      armSystemCallFaults(std::nullopt);
      if (fault) {
        armAllocationFaults(fault);
      } else {
        armAllocationCounting();
      }
      std::optional<std::string> failure;
      try {
        failure = exportSong(test.song, test.output, ExportOptions{});
      } catch (const std::bad_alloc&) {
        releaseScratchBlocks();
      }
      disarmSystemCallFaults();
      return std::pair{disarmAllocationFaults(), failure};
    };
    const std::optional<std::string> failure = exportSongOnce(std::nullopt).second;
    ASSERT_TRUE(failure.has_value() && !failure->empty());
    const CountedAllocations counted = countedAllocations();
    ASSERT_TRUE(counted.madeAtTheLastCall.has_value());
    const long allocationsAfterTheCall = counted.allocations - *counted.madeAtTheLastCall;
    // The first allocation after the call at which the loader has told of the failure.
    std::optional<long> toldAt;
    for (long offset = 1; offset <= allocationsAfterTheCall && !toldAt; ++offset) {
      SCOPED_TRACE("allocation " + std::to_string(offset) + " after the call");
      const auto [failed, cutShort] = exportSongOnce(countedFromTheStart({offset, AllocationAnchor::failureBegan}, counted));
      EXPECT_TRUE(failed);
      EXPECT_EQ(cutShort, std::nullopt);
      if (!errorTextIsEmpty()) toldAt = offset;
    }
    if (test.toldByTheLoader) {
      ASSERT_TRUE(toldAt.has_value());
      EXPECT_GT(*toldAt, 1) << "the call counted from came after the failure was told";
      EXPECT_LE(*toldAt, kMostAllocationsOfTheFailure);
    } else {
      EXPECT_EQ(toldAt, std::nullopt);
      EXPECT_GT(allocationsAfterTheCall, 1);
      EXPECT_LE(allocationsAfterTheCall, kMostAllocationsOfTheFailure);
    }
  }
  onWrappedCall(nullptr);
  watchForTheFailure(nullptr);
}

// A counted run tells how many allocations it had made when its system call failed.
TEST(AllocationFaultTest, ACountedRunTellsWhereItsSystemCallFailed) {
  std::vector<std::unique_ptr<int>> kept;
  kept.reserve(3);
  armAllocationCounting();
  kept.push_back(std::make_unique<int>(1));
  kept.push_back(std::make_unique<int>(2));
  noteTheFailedCall();
  kept.push_back(std::make_unique<int>(3));
  disarmAllocationFaults();
  EXPECT_EQ(countedAllocations().madeBeforeTheFailedCall, 2);
  armAllocationCounting();
  disarmAllocationFaults();
  EXPECT_EQ(countedAllocations().madeBeforeTheFailedCall, std::nullopt);
}

// A counted run tells how many allocations it had made at each of the first calls of each
// kind, and nothing of the later ones.
TEST(AllocationFaultTest, ACountedRunTellsWhereItMadeEachSystemCall) {
  std::vector<std::unique_ptr<int>> kept;
  kept.reserve(2);
  armAllocationCounting();
  noteTheCall(WrappedCall::stat, 1);
  kept.push_back(std::make_unique<int>(1));
  kept.push_back(std::make_unique<int>(2));
  noteTheCall(WrappedCall::stat, 2);
  noteTheCall(WrappedCall::rename, 1);
  noteTheCall(WrappedCall::stat, kNotedCallsOfAKind + 1);
  disarmAllocationFaults();
  noteTheCall(WrappedCall::fopen, 1);  // after the run
  const CountedAllocations::MadeAtCalls& made = countedAllocations().madeAtCalls;
  EXPECT_EQ(made[static_cast<int>(WrappedCall::stat)][0], 0);
  EXPECT_EQ(made[static_cast<int>(WrappedCall::stat)][1], 2);
  EXPECT_EQ(made[static_cast<int>(WrappedCall::stat)][2], -1);
  EXPECT_EQ(made[static_cast<int>(WrappedCall::rename)][0], 2);
  EXPECT_EQ(made[static_cast<int>(WrappedCall::fopen)][0], -1);
}

// A counted run tells each call path that allocates once, at its first allocation, however
// often the path allocates again.
TEST(AllocationFaultTest, ACountedRunTellsItsCallPathsApart) {
  constexpr int kRounds = 20;
  const std::string longText(64, 'x');
  std::vector<std::unique_ptr<std::string>> kept;
  kept.reserve(2 * kRounds);
  armAllocationCounting();
  for (int round = 0; round < kRounds; ++round) {
    kept.push_back(std::make_unique<std::string>(longText));  // two allocations a round
    kept.push_back(std::make_unique<std::string>());          // one
  }
  disarmAllocationFaults();
  const CountedAllocations run = countedAllocations();
  EXPECT_EQ(run.allocations, 3 * kRounds);
  EXPECT_EQ(run.firstOfEachCallPath, (std::vector<long>{1, 2, 3}));
}

// The allocations that the C++ library makes for the player fail as its own do: a string
// that grows past its own storage, a path taken apart.
TEST(AllocationFaultTest, TheCxxLibrarysAllocationsFailToo) {
  const std::string longText(64, 'x');
  const std::string folder = "folder";
  const std::pair<const char*, std::function<void()>> allocations[] = {
      {"a string's growth", [&] { std::string grown = folder; grown += longText; }},
      {"a path's parts", [&] { const fs::path path = fs::path(folder) / longText / longText; }},
  };
  for (const auto& [what, allocation] : allocations) {
    armAllocationFaults(AllocationFault{1});
    EXPECT_THROW(allocation(), std::bad_alloc) << what;
    EXPECT_TRUE(disarmAllocationFaults()) << what;
  }
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A name found in another letter case lists its folder; memory running out in the middle of
// the listing once left the folder open, a descriptor lost for every such failure.
TEST_F(OutOfMemoryTest, ALookUpInAnyLetterCaseClosesItsFolderWhenMemoryRunsOut) {
  for (int file = 0; file < 40; ++file) write_test_file(directory_ / ("song" + std::to_string(file) + ".ZU"), "");
  const std::string otherCase = (directory_ / "SONG7.zu").string();
  const std::size_t descriptors = openDescriptors();
  bool failed = true;
  for (long occurrence = 1; failed; ++occurrence) {
    armAllocationFaults(AllocationFault{occurrence});
    try {
      findFileIgnoringCase(otherCase);
    } catch (const std::bad_alloc&) {
    }
    failed = disarmAllocationFaults();
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(findFileIgnoringCase(otherCase), (directory_ / "song7.ZU").string());
}

}  // namespace
