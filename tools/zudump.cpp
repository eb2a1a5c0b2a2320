// zudump: prints a song file as song source that zuasm turns back into the same file.
//
//   zudump SONG.zu [-o SOURCE.zus]
//
// The source goes to standard output, or to SOURCE.zus. Its samples are read from the song's
// companion file, named relative to where the source is written (the song's folder when it
// goes to standard output).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/common.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "song_assembler/disassembler.h"
#include "song_assembler/file_access.h"
#include "tool_command_line.h"

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "zudump";

int report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitFailure;
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// The output must be none of the files that the print is made from.
std::optional<std::string> refusal(const fs::path& output, const fs::path& song_path, const Disassembly& print) {
  const std::string refused = "refusing to write " + output.string() + ": ";
  if (const auto why = overwriting(output, song_path, "it is the song being printed")) return refused + *why;
  if (print.companion_file.empty()) return std::nullopt;
  if (const auto why = overwriting(output, print.companion_file, "it is the song's companion file")) return refused + *why;
  return std::nullopt;
}

int dump(const fs::path& song_path, const fs::path& output) {
  const FileBytes song = read_file(song_path);
  if (!song.error.empty()) return report(song.error);
  const Disassembly print = disassemble(song.bytes, song_path, output.empty() ? folder_of(song_path) : folder_of(output));
  for (const std::string& warning : print.warnings) report(warning);
  if (!print.error.empty()) return report(song_path.string() + ": " + print.error);
  if (!output.empty()) {
    if (std::optional<std::string> refused = refusal(output, song_path, print)) return report(*refused);
  }
  const std::string target = output.empty() ? std::string(kStandardOutputName) : output.string();
  const std::string error =
      writeWholeFile(target, reinterpret_cast<const std::uint8_t*>(print.source.data()), print.source.size());
  return error.empty() ? 0 : report(error);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints a song file (.zu) as song source that zuasm assembles into the same file.", kProgram};
  std::string song;
  std::string output;
  app.add_option("SONG", song, "The song file")->required();
  app.add_option("-o,--output", output, "The source file to write (default: standard output)");
  if (const std::optional<int> status = parse_command_line(app, argc, argv)) return *status;
  removePartialFileOnInterrupt();
  return dump(song, output);
}
