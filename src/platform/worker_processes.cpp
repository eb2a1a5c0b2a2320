/*
 * Runs numbered jobs in forked child processes. Each child writes its standard output and error
 * into anonymous temporary files, which the parent reads back once it has reaped that child. The
 * scheduler keeps up to `parallel` children at once, keyed by process id. waitpid reaps them in
 * whatever order they end, and results wait in a map until every lower index has been reported. A
 * worker whose files or fork fail is recorded as ended at once, with status 1 and the reason.
 */
#include "platform/worker_processes.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/file_system.h"

namespace {

// A child ended by signal 9 reports 128 + 9 = 137.
constexpr int kSignalExitBase = 128;
constexpr int kFailedToStart = 1;

// A running job: its process and the files that hold what it prints.
struct RunningJob {
  pid_t process = -1;
  std::FILE* standardOutput = nullptr;
  std::FILE* standardError = nullptr;
};

// Rewinds first, because the child's writes moved the file offset it shares with this process.
// Closes the file afterwards, so each file is read once. A null file gives empty text, which
// covers a failed start where only one temporary file opened.
std::string contentsOf(std::FILE* file) {
  std::string text;
  if (file == nullptr) return text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, count);
  std::fclose(file);
  return text;
}

// Any wait status that is neither an exit nor a signal reads as 1.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return kSignalExitBase + WTERMSIG(waitStatus);
  return kFailedToStart;
}

// In the child: prints go to the job's files, and the child ends when this process does.
[[noreturn]] void runChild(const RunningJob& running, int index, const std::function<int(int)>& job) {
  // The child gets SIGTERM when its parent dies, so workers do not outlive the run.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(fileno(running.standardOutput), STDOUT_FILENO);
  dup2(fileno(running.standardError), STDERR_FILENO);
  const int status = job(index);
  // _exit skips stdio flushing, so without these flushes output still buffered would never reach
  // the job's files.
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit rather than exit, so the parent's atexit handlers and copied stdio state do not run
  // again in the child.
  _exit(status);
}

RunningJob startJob(int index, const std::function<int(int)>& job, std::string& failure) {
  RunningJob running;
  running.standardOutput = std::tmpfile();
  running.standardError = std::tmpfile();
  if (running.standardOutput == nullptr || running.standardError == nullptr) {
    failure = "cannot start a worker process: " + systemErrorText(errno);
    return running;
  }
  // Flushes before fork so that output still buffered here is not copied into the child and
  // written a second time.
  std::fflush(stdout);
  std::fflush(stderr);
  running.process = fork();
  if (running.process == 0) runChild(running, index, job);
  if (running.process < 0) failure = "cannot start a worker process: " + systemErrorText(errno);
  return running;
}

}  // namespace

int availableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

void runInWorkerProcesses(int jobCount, int parallel, const std::function<int(int index)>& job,
                          const std::function<void(int index, const WorkerResult& result)>& finished,
                          const std::function<void(int done)>& progress) {
  std::map<pid_t, std::pair<int, RunningJob>> running;
  std::map<int, WorkerResult> ended;
  int next = 0;
  int reported = 0;
  int done = 0;
  const auto jobEnded = [&](int index, WorkerResult result) {
    ended.emplace(index, std::move(result));
    ++done;
    if (progress) progress(done);
    // Example: with jobs 0, 1 and 2, if job 2 ends first it is only stored. Job 0 then reports 0.
    // Job 1 then reports 1 and 2 in turn.
    for (auto at = ended.find(reported); at != ended.end(); at = ended.find(reported)) {
      finished(reported, at->second);
      ended.erase(at);
      ++reported;
    }
  };
  while (done < jobCount) {
    // A `parallel` of zero or below runs one job at a time.
    while (next < jobCount && static_cast<int>(running.size()) < std::max(1, parallel)) {
      const int index = next++;
      std::string failure;
      RunningJob started = startJob(index, job, failure);
      if (failure.empty()) {
        running.emplace(started.process, std::make_pair(index, started));
        continue;
      }
      contentsOf(started.standardOutput);
      contentsOf(started.standardError);
      // A job that failed to start counts as done, so `done` can still reach jobCount.
      jobEnded(index, WorkerResult{kFailedToStart, {}, failure + "\n"});
    }
    if (running.empty()) continue;
    int waitStatus = 0;
    const pid_t process = waitpid(-1, &waitStatus, 0);
    if (process < 0) {
      if (errno == EINTR) continue;
      break;  // no children left to wait for: cannot happen while `running` holds any
    }
    const auto at = running.find(process);
    // waitpid(-1) can reap a child this loop did not start; such a child is ignored.
    if (at == running.end()) continue;
    const auto [index, ran] = at->second;
    running.erase(at);
    jobEnded(index, WorkerResult{statusOf(waitStatus), contentsOf(ran.standardOutput), contentsOf(ran.standardError)});
  }
}
