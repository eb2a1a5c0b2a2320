// Feeds songs decoded from the fuzzer's bytes (structured_song_decoder.h) to the player as
// the files of one run: the song, its companion sample file, its settings file and the
// configuration file. Where random bytes rarely get past a song's header, these songs carry
// the player into the sample voices, rhythm mode, macros, loops and the FM stream; a share of
// them is damaged on purpose. Most inputs are played as Play plays a song, now and then with
// channels muted; the others are exported, rendered or measured as the command line does it,
// with its options, an export into an output that the input picks among new and existing
// files, links, folders, devices and the song's own files. The song is named by its path, by
// a name relative to the current directory or by names of many shapes (work_directory.h). A
// run that names it relatively has the work directory as its current directory: crash
// reports need an -artifact_prefix with a full path to land where they are looked for. Play,
// an export and a render stop after kRenderedTicks ticks, a few commands after
// kLongRenderedTicks. A share of the runs meets a failing system call of the file layer
// (system_call_faults.h), a smaller one memory that runs out (allocation_faults.h), which
// must end the run as cleanly as a failure does. Another small share of the inputs is a
// register score that drives a pair of FM chips directly (chip_score.h), the ways of the
// chips that the player's songs never take included, and another a register score for the
// PSG (psg_score.h), its channels heard together and alone.
// A crash, a sanitizer report, an input that runs past libFuzzer's -timeout, or a run that
// leaves a partial file or keeps quiet about an output it could not write (run_checks.h) is
// a fault of the player.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "allocation_faults.h"
#include "chip_score.h"
#include "common/common.h"
#include "player_runs.h"
#include "psg_score.h"
#include "run_checks.h"
#include "structured_song_decoder.h"
#include "system_call_faults.h"
#include "work_directory.h"

namespace {

constexpr int kRenderedTicks = 120;  // two seconds: a decoded song, or a short one and its loops
// Thirteen seconds, past the megabyte of sound that an export's file takes as one piece while
// the song renders, in mono too.
constexpr int kLongRenderedTicks = 780;

// Where a command's progress reports go: nowhere, as long as they can be made.
void ignoreProgress(int, int) {}

void failOnMisbehaviour(const FinishedRun& run) {
  if (const std::string misbehaviour = misbehaviourOf(run); !misbehaviour.empty()) {
    std::fprintf(stderr, "==zuwin== %s\n", misbehaviour.c_str());
    std::abort();
  }
}

// Writes the input's files and the output it names, as they stand before the run.
FinishedRun prepareRun(const DecodedSong& song) {
  locateSong(song.songLocation);
  writeInputFiles(viewsOf(song.files), song.nameCase, song.oddFile);
  FinishedRun run;
  run.command = song.command;
  if (song.command) run.output = prepareOutput(song.output);
  // An input that is not a regular file has nothing to write over.
  if (const std::optional<FuzzFile> input = inputNamedBy(song.output)) {
    const std::string path = writtenFile(*input).string();
    const std::optional<std::string> bytes = path.empty() ? std::nullopt : regularFileContents(path);
    if (bytes) run.input = InputBefore{path, *bytes};
  }
  run.outputBefore = regularFileContents(run.output);
  return run;
}

// How a run treats its allocations: fails the one planned, if any, or counts them and their
// call paths.
enum class Allocations { failPlanned, count };

// Runs the song as the input says, with its failing system call and allocation, if any.
void runSong(DecodedSong& song, std::optional<AllocationFault> allocationFault, FinishedRun& run,
             Allocations allocations = Allocations::failPlanned) {
  ExportOptions& options = song.commandOptions;
  options.tickLimit = song.rendersLong ? kLongRenderedTicks : kRenderedTicks;
  if (song.reportsProgress) options.progress = ignoreProgress;
  clearErrorText();  // an earlier input's failure is not this run's
  armSystemCallFaults(song.fault);
  if (allocations == Allocations::count) {
    armAllocationCounting();
  } else {
    armAllocationFaults(allocationFault);
  }
  try {
    run.failure = song.command
                      ? runSongCommand(*song.command, song.songNaming, options, song.mutedChannels, run.output)
                      : playSongFiles(kRenderedTicks, song.mutedChannels);
  } catch (const std::bad_alloc&) {
    // As the program ends after telling of it: whatever the run held is let go.
    run.outOfMemory = true;
    releaseScratchBlocks();
  }
  disarmAllocationFaults();
  run.fault = disarmSystemCallFaults();
  run.silenceLeftUnwritten = leftSilenceUnwritten(song.command, options, run.failure);
}

// The failing allocation counted from the run's first: an allocation counted from the end
// or as a share of the run or of its call paths needs the run's allocations, which a run of
// the same input without the failure counts. That run is checked as any other.
std::optional<AllocationFault> placedAllocationFault(DecodedSong& song) {
  if (!song.allocationFault || !needsCountedRun(*song.allocationFault)) return song.allocationFault;
  FinishedRun counted = prepareRun(song);
  runSong(song, std::nullopt, counted, Allocations::count);
  failOnMisbehaviour(counted);
  return countedFromTheStart(*song.allocationFault, countedAllocations());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  createWorkDirectory();
  onInjectedFault(noteTheFailedCall);
  onWrappedCall(noteTheCall);
  watchForTheFailure([] { return !errorText().empty(); });
  // Exports to standard output write there; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's first call, with no bytes, counts no coverage: what runs once, as the building
  // of the synthesis's tables, is left to the first counted run.
  if (size == 0) return 0;
  if (isChipScore(size)) {
    const ChipScoreRun chips = runChipScore(decodeChipScore({data, size}));
    if (chips.mismatch.empty()) return 0;
    std::fprintf(stderr, "==zuwin== a pair of FM chips differs from the chips alone: %s\n", chips.mismatch.c_str());
    std::abort();
  }
  if (isPsgScore(size)) {
    const PsgScoreRun psg = runPsgScore(decodePsgScore({data, size}));
    if (psg.mismatch.empty()) return 0;
    std::fprintf(stderr, "==zuwin== the PSG's channels heard together differ from them alone: %s\n", psg.mismatch.c_str());
    std::abort();
  }
  DecodedSong song = decodeStructuredSong({data, size});
  const std::optional<AllocationFault> allocationFault = placedAllocationFault(song);
  FinishedRun run = prepareRun(song);
  runSong(song, allocationFault, run);
  failOnMisbehaviour(run);
  locateSong(SongLocation::fullPath);
  forgetInputFiles();
  return 0;
}
