// zuasm: assembles a song source into a song file and its companion sample file.
//
//   zuasm SOURCE [-o SONG.zu]
//
// The song file goes to SONG.zu (default: the source's name with ".zu", beside it); the
// companion file, when the song has samples, beside it under the name the source gives it.
// Nothing is written over the source or over a file that the source reads.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/song_format.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "song_assembler/assembler.h"
#include "song_assembler/file_access.h"
#include "tool_command_line.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "zuasm";
constexpr char kSongExtension[] = ".zu";

int report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitFailure;
}

// A file to write: the song or its companion file.
struct Output {
  fs::path path;
  std::string what;  // "the song", "the companion file"
};

// Why an output must not be written, if it must not: it is the source or a file that the
// source reads, or both outputs are one file.
std::optional<std::string> refusal(const std::vector<Output>& outputs, const fs::path& source,
                                   const std::vector<InputFile>& inputs) {
  for (const Output& output : outputs) {
    const std::string refused = "refusing to write " + output.path.string() + " (" + output.what + "): ";
    if (const auto why = overwriting(output.path, source, "it is the source being assembled")) return refused + *why;
    for (const InputFile& input : inputs) {
      const std::string reads = "the source reads samples from it (" + source.string() + ":" + std::to_string(input.line) + ")";
      if (const auto why = overwriting(output.path, input.path, reads)) return refused + *why;
    }
  }
  if (outputs.size() == 2 && fs::absolute(outputs[0].path).lexically_normal() == fs::absolute(outputs[1].path).lexically_normal()) {
    return "refusing to write " + outputs[0].path.string() + ": the song and its companion file would be the same file";
  }
  return std::nullopt;
}

bool write_output(const Output& output, const std::vector<std::uint8_t>& bytes) {
  if (const std::string error = writeWholeFile(output.path.string(), bytes.data(), bytes.size()); !error.empty()) {
    report(error);
    return false;
  }
  std::printf("%s: wrote %s (%zu bytes)\n", kProgram, output.path.string().c_str(), bytes.size());
  return true;
}

int assemble(const fs::path& source, fs::path song_path) {
  if (song_path.empty()) song_path = fs::path(source).replace_extension(kSongExtension);
  if (std::optional<std::string> refused = refusal({{song_path, "the song"}}, source, {})) return report(*refused);
  const FileBytes text = read_file(source);
  if (!text.error.empty()) return report(text.error);
  const AssembledSong song = assemble_source(std::string(text.bytes.begin(), text.bytes.end()), source.string(),
                                             source.parent_path());
  for (const std::string& notice : song.notices) std::fprintf(stderr, "%s\n", notice.c_str());
  for (const std::string& error : song.errors) std::fprintf(stderr, "%s\n", error.c_str());
  if (!song.errors.empty()) return kExitFailure;

  std::vector<Output> outputs{{song_path, "the song"}};
  if (!song.companion.empty()) outputs.push_back({song_path.parent_path() / (song.companion_name + kCompanionExtension), "the companion file"});
  if (std::optional<std::string> refused = refusal(outputs, source, song.input_files)) return report(*refused);
  if (!write_output(outputs[0], song.song)) return kExitFailure;
  if (outputs.size() > 1 && !write_output(outputs[1], song.companion)) return kExitFailure;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Assembles a song source into a song file (.zu) and, when the song has samples, its companion "
               "sample file (.zup) beside it.",
               kProgram};
  std::string source;
  std::string output;
  app.add_option("SOURCE", source, "The song source")->required();
  app.add_option("-o,--output", output, "The song file to write (default: SOURCE with .zu)");
  if (const std::optional<int> status = parse_command_line(app, argc, argv)) return *status;
  removePartialFileOnInterrupt();
  return assemble(source, output);
}
