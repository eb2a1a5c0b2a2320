// zudump: prints a song file as song source that zuasm turns back into the same file.
//
//   zudump SONG.zu

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "song_assembler/disassembler.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zudump SONG.zu\n");
    return kExitUsage;
  }
  const std::filesystem::path path = argv[1];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "zudump: cannot open %s\n", path.string().c_str());
    return kExitFailure;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const Disassembly dump = disassemble(bytes, path);
  std::fputs(dump.source.c_str(), stdout);
  if (!dump.error.empty()) {
    std::fprintf(stderr, "zudump: %s: %s\n", path.string().c_str(), dump.error.c_str());
    return kExitFailure;
  }
  return 0;
}
