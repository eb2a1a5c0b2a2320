// zudump: prints a song file as song source that zuasm turns back into the same file.
//
//   zudump SONG.zu [-o SOURCE.zus]
//
// The source goes to standard output, or to SOURCE.zus. Its samples are read from the song's
// companion file, named relative to where the source is written (the song's folder when it
// goes to standard output).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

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

std::optional<std::string> write_to_standard_output(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return std::string("standard output: could not write: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// The output must be none of the files that the print is made from.
std::optional<std::string> refusal(const fs::path& output, const fs::path& song_path, const Disassembly& print) {
  const std::string refused = "refusing to write " + output.string() + ": ";
  if (same_existing_file(output, song_path)) return refused + "it is the song being printed";
  if (!print.companion_file.empty() && same_existing_file(output, print.companion_file)) {
    return refused + "it is the song's companion file";
  }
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
  const std::optional<std::string> error =
      output.empty() ? write_to_standard_output(print.source)
                     : write_file_safely(output, {reinterpret_cast<const std::uint8_t*>(print.source.data()), print.source.size()});
  return error ? report(*error) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints a song file (.zu) as song source that zuasm assembles into the same file.", kProgram};
  std::string song;
  std::string output;
  app.add_option("SONG", song, "The song file")->required();
  app.add_option("-o,--output", output, "The source file to write (default: standard output)");
  if (const std::optional<int> status = parse_command_line(app, argc, argv)) return *status;
  return dump(song, output);
}
