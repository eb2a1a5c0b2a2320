/*
 * Checks a finished player run against the rules that run_checks.h sets out, reading what it left
 * in the work directory. misbehaviourOf tries its checks in a fixed order: a leftover .partial
 * file, a failure reported with the error-0 reason, an export whose output write failed but went
 * unreported, an overwritten input file, and output damaged by memory running out. The first check
 * that fires gives the result, and the injected fault's text is appended when a fault was set.
 */
#include "run_checks.h"

#include <cstdint>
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

// Walks the whole work-directory tree and stops at the first iteration error, so an unreadable
// directory counts as clean.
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
  // The text from strerror names the injected error, so the message says which call failed and
  // how.
  return std::string(" after a failed ") + wrappedCallName(fault.call) + " (" + std::strerror(fault.error) + ")";
}


std::uint32_t littleEndianWord(std::string_view bytes, std::size_t at) {
  std::uint32_t word = 0;
  // Assembles the bytes least significant first, so bytes 01 00 00 00 give 1; the caller must make
  // sure that at + 4 <= size.
  for (std::size_t byte = 0; byte < 4; ++byte) word |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + byte])} << (8 * byte);
  return word;
}

// A WAV file written whole: its RIFF header's length is the file's.
bool isWholeWavFile(std::string_view bytes) {
  constexpr std::size_t kRiffHeaderBytes = 8;
  // The RIFF length counts the bytes after the 8-byte header, so a 44-byte file holds 36 there.
  return bytes.size() >= kRiffHeaderBytes && bytes.starts_with("RIFF") &&
         littleEndianWord(bytes, 4) + kRiffHeaderBytes == bytes.size();
}

// What memory running out did wrong to the output that was there.
std::string outputDamageOfOutOfMemory(const FinishedRun& run) {
  if (!run.outOfMemory || !run.outputBefore) return {};
  const std::optional<std::string> now = regularFileContents(run.output);
  // Passes when the output is unchanged or was replaced by a complete WAV file.
  if (now == run.outputBefore || (now && isWholeWavFile(*now))) return {};
  return "memory that ran out left " + run.output + (now ? " changed" : " removed");
}

}  // namespace

std::optional<std::string> regularFileContents(const std::string& path) {
  std::error_code error;
  // A link is followed; anything else, or an error while checking, gives none.
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string misbehaviourOf(const FinishedRun& run) {
  const std::string after = run.fault ? faultText(*run.fault) : std::string();
  if (const std::string partial = leftoverPartialFile(); !partial.empty()) {
    return "the run left the partial file " + partial + " behind" + after;
  }
  if (run.failure.find(kNoErrorReason) != std::string::npos) {
    return "the run reported a failure without its reason" + after + ": " + run.failure;
  }
  // Memory that runs out ends the run with its own message, which names no output.
  const bool outputLost = run.fault && run.fault->writesData && run.command == SongCommand::exportWav &&
                          !run.outOfMemory && !run.silenceLeftUnwritten;
  if (outputLost && run.failure.find(outputNameInFailures(run.output)) == std::string::npos) {
    return "the export did not report that " + run.output + " was not written" + after +
           (run.failure.empty() ? std::string(": it reported success") : ": it reported " + run.failure);
  }
  // Comparing the input's bytes with the bytes it held before catches an output name or link that
  // resolved to one of the song's own files.
  if (run.command == SongCommand::exportWav && run.input && regularFileContents(run.input->path) != run.input->bytes) {
    return "the export into " + run.output + " wrote over " + run.input->path + after;
  }
  return outputDamageOfOutOfMemory(run);
}
