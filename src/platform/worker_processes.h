#pragma once
// Running independent jobs side by side in worker processes: each job runs in a child process
// of its own (so that process-wide state, such as the one sound driver, is its own too), with
// what it prints held back until it has ended.

#include <functional>
#include <string>

// What a job printed and how it ended.
struct WorkerResult {
  int exitStatus = 0;  // the job's return value; 128 + N when signal N ended it
  std::string standardOutput;
  std::string standardError;
};

// The number of processors this process may run on (at least 1).
int availableProcessors();

// Runs jobs 0 .. jobCount - 1, up to `parallel` at a time, each in a child process that returns
// job(index) as its exit status (0..255). finished(index, result) runs in this process for each
// job in index order, as soon as that job and every one before it have ended; progress(done)
// runs after each job ends. A worker that cannot be started runs its job as failed: status 1,
// with the reason on its standard error.
void runInWorkerProcesses(int jobCount, int parallel, const std::function<int(int index)>& job,
                          const std::function<void(int index, const WorkerResult& result)>& finished,
                          const std::function<void(int done)>& progress);
