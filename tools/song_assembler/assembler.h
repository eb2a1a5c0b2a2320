#pragma once
// The song assembler: turns the text source of a song (see tools/README.md) into the song
// file (".zu") and its companion sample file (".zup").

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A file that the source reads its samples from.
struct InputFile {
  std::filesystem::path path;
  int line = 0;  // the line that names it
};

// An assembly stops after this many faults.
inline constexpr std::size_t kMaxReportedErrors = 20;

struct AssembledSong {
  std::vector<std::uint8_t> song;       // the ".zu" file
  std::vector<std::uint8_t> companion;  // the ".zup" file; empty when the song has no samples
  std::string companion_name;           // its base name
  // "file:line: what is wrong", in the order found; at most kMaxReportedErrors, then a last
  // line saying that there were more. Empty on success.
  std::vector<std::string> errors;
  std::vector<std::string> notices;  // "file:line: note: ..." about a source that assembled
  std::vector<InputFile> input_files;
};

// `file_name` names the source in messages; files that the source names (WAV files, raw
// sample data) are looked up relative to `directory`.
AssembledSong assemble_source(std::string_view text, const std::string& file_name,
                              const std::filesystem::path& directory);
