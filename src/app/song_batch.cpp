/*
 * Runs one song job over every file of the command line and turns the outcomes into a summary line
 * and an exit status. With more than one file and more than one job allowed, the songs run in
 * worker processes. Each job's outcome travels back as the worker's exit status, and the worker's
 * captured standard output and error are replayed here, so the messages look as they would from a
 * run in this process. While standard error is a terminal, a "done/total" line is drawn there and
 * erased before each replay and once all songs are done.
 */
#include "app/song_batch.h"

#include <cstdio>
#include <vector>

#include "app/player_config.h"
#include "app/song_messages.h"
#include "common/common.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "platform/worker_processes.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Tallies outcomes as songs finish; runSongBatch prints the summary and derives the exit status
// from them.
struct OutcomeCounts {
  int done = 0;
  int failed = 0;
  int skipped = 0;

  void add(SongOutcome outcome) {
    switch (outcome) {
      case SongOutcome::done: ++done; break;
      case SongOutcome::failed: ++failed; break;
      case SongOutcome::skipped: ++skipped; break;
    }
  }
};

// A worker's exit status carries its song's outcome; a worker ended any other way failed.
int exitStatusOf(SongOutcome outcome) { return static_cast<int>(outcome); }
// By the enum's order, done is status 0, failed 1 and skipped 2, so a done worker exits with the
// usual zero status.
SongOutcome outcomeOfExitStatus(int status) {
  if (status == exitStatusOf(SongOutcome::done)) return SongOutcome::done;
  if (status == exitStatusOf(SongOutcome::skipped)) return SongOutcome::skipped;
  return SongOutcome::failed;
}

// Messages move to standard error only when an output path was given and it names standard output,
// so song data sent there is not mixed with text.
std::FILE* messageStream(const CommandLine& line) {
  return line.outputPath && writesToStandardOutput(*line.outputPath) ? stderr : stdout;
}

// A jobs value of 0 asks for one job per available processor.
int parallelJobs(const CommandLine& line) { return line.jobs == 0 ? availableProcessors() : line.jobs; }

// "\r3/10 songs done" on standard error, while it is a terminal.
void drawSongsDone(int done, int total) {
  std::fprintf(stderr, "\r%d/%d songs done", done, total);
  std::fflush(stderr);
}

void clearSongsDone() {
  // Returns to the line's start and erases it, so replayed worker output does not land after the
  // progress text.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void runInWorkers(const CommandLine& line, const SongJob& job, OutcomeCounts& counts) {
  const int total = static_cast<int>(line.files.size());
  const bool showProgress = standardErrorIsTerminal();
  runInWorkerProcesses(
      total, parallelJobs(line), [&](int index) { return exitStatusOf(job(line.files[index])); },
      [&](int, const WorkerResult& result) {
        if (showProgress) clearSongsDone();
        std::fwrite(result.standardOutput.data(), 1, result.standardOutput.size(), stdout);
        std::fflush(stdout);
        std::fwrite(result.standardError.data(), 1, result.standardError.size(), stderr);
        std::fflush(stderr);
        counts.add(outcomeOfExitStatus(result.exitStatus));
      },
      [&](int done) {
        if (showProgress) drawSongsDone(done, total);
      });
  if (showProgress) clearSongsDone();
}

}  // namespace

ExportOptions songRenderOptions(const CommandLine& line, const std::string& progressLabel) {
  ExportOptions options;
  options.playbackSettings = playerSettings;
  options.overrides = songSettingOverridesOf(line);
  if (!progressLabel.empty()) {
    options.progress = [progressLabel](int ticks, int songTicks) { drawRenderProgress(progressLabel, ticks, songTicks); };
  }
  return options;
}

bool writesToStandardOutput(const std::string& outputPath) {
  return outputPath == kStandardOutputName || isStandardOutput(outputPath);
}

int runSongBatch(const CommandLine& line, const SongJob& job, const std::string& doneWord) {
  OutcomeCounts counts;
  // Runs songs here, in command-line order, when only one job is allowed or there is only one
  // file.
  if (parallelJobs(line) > 1 && line.files.size() > 1) {
    runInWorkers(line, job, counts);
  } else {
    for (const std::string& file : line.files) counts.add(job(file));
  }
  if (line.files.size() > 1 && !doneWord.empty()) {
    std::FILE* info = messageStream(line);
    std::fprintf(info, "%d %s, %d failed", counts.done, doneWord.c_str(), counts.failed);
    if (counts.skipped > 0) std::fprintf(info, ", %d skipped", counts.skipped);
    std::fputc('\n', info);
  }
  // A skipped file also fails the run: 3 done, 0 failed and 1 skipped give 1.
  return counts.failed + counts.skipped == 0 ? kExitSuccess : kExitFailure;
}
