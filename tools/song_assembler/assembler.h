#pragma once
// The song assembler: turns the text source of a song (see tools/README.md) into the song
// file (".zu") and its companion sample file (".zup").

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct AssembledSong {
  std::vector<std::uint8_t> song;       // the ".zu" file
  std::vector<std::uint8_t> companion;  // the ".zup" file; empty when the song has no samples
  std::string companion_name;           // its base name
  std::string error;  // "file:line: what is wrong"; empty on success
};

// `file_name` names the source in error messages; files that the source names (WAV files,
// raw sample data) are looked up relative to `directory`.
AssembledSong assemble_source(std::string_view text, const std::string& file_name,
                              const std::filesystem::path& directory);

AssembledSong assemble_file(const std::filesystem::path& path);
