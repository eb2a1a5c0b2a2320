#include "run_checks.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "common/common.h"
#include "work_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
// What strerror says of error 0: a failure that kept no error number.
constexpr std::string_view kNoErrorReason = ": Success";

std::string leftoverPartialFile() {
  std::error_code error;
  for (fs::recursive_directory_iterator entry(workDirectory(), error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().ends_with(kPartialSuffix)) return entry->path().string();
  }
  return {};
}

// The name an export's failure names its output by.
std::string outputNameInFailures(const std::string& output) {
  return output == kStandardOutputName ? std::string("standard output") : output;
}

std::string faultText(const InjectedFault& fault) {
  return std::string(" after a failed ") + wrappedCallName(fault.call) + " (" + std::strerror(fault.error) + ")";
}

bool songChanged(const std::string& song) {
  std::ifstream file(songPath(), std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return now != song;
}

}  // namespace

std::string misbehaviourOf(const FinishedRun& run) {
  const std::string after = run.fault ? faultText(*run.fault) : std::string();
  if (const std::string partial = leftoverPartialFile(); !partial.empty()) {
    return "the run left the partial file " + partial + " behind" + after;
  }
  if (run.failure.find(kNoErrorReason) != std::string::npos) {
    return "the run reported a failure without its reason" + after + ": " + run.failure;
  }
  const bool outputLost = run.fault && run.fault->writesData && run.command == SongCommand::exportWav;
  if (outputLost && run.failure.find(outputNameInFailures(run.output)) == std::string::npos) {
    return "the export did not report that " + run.output + " was not written" + after +
           (run.failure.empty() ? std::string(": it reported success") : ": it reported " + run.failure);
  }
  if (run.command == SongCommand::exportWav && run.song && songChanged(*run.song)) {
    return "the export into " + run.output + " wrote over the song" + after;
  }
  return {};
}
