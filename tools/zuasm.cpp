// zuasm: assembles a song source into a song file and its companion sample file.
//
//   zuasm SOURCE [-o SONG.zu]
//
// The song file goes to SONG.zu (default: the source's name with ".zu", beside it); the
// companion file, when the song has samples, beside it under the name the source gives it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "song_assembler/assembler.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::filesystem::path source;
  std::filesystem::path output;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (arguments[index] == "-o" && index + 1 < arguments.size()) {
      output = arguments[++index];
    } else if (source.empty() && arguments[index][0] != '-') {
      source = arguments[index];
    } else {
      source.clear();
      break;
    }
  }
  if (source.empty()) {
    std::fprintf(stderr, "usage: zuasm SOURCE [-o SONG.zu]\n");
    return kExitUsage;
  }
  if (output.empty()) output = std::filesystem::path(source).replace_extension(".zu");
  const AssembledSong song = assemble_file(source);
  if (!song.error.empty()) {
    std::fprintf(stderr, "%s\n", song.error.c_str());
    return kExitFailure;
  }
  if (!write_file(output, song.song)) {
    std::fprintf(stderr, "zuasm: cannot write %s\n", output.string().c_str());
    return kExitFailure;
  }
  std::printf("zuasm: wrote %s (%zu bytes)\n", output.string().c_str(), song.song.size());
  if (song.companion.empty()) return 0;
  const std::filesystem::path companion = output.parent_path() / (song.companion_name + ".zup");
  if (!write_file(companion, song.companion)) {
    std::fprintf(stderr, "zuasm: cannot write %s\n", companion.string().c_str());
    return kExitFailure;
  }
  std::printf("zuasm: wrote %s (%zu bytes)\n", companion.string().c_str(), song.companion.size());
  return 0;
}
