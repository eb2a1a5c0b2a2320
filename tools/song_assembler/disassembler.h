#pragma once
// The song disassembler: prints what a song file holds (header, title, samples, loop markers,
// macros, and the command stream tick by tick) as song source that the assembler turns back
// into the same bytes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

struct Disassembly {
  std::string source;
  std::string error;                  // empty on success
  std::vector<std::string> warnings;  // about a print that still assembles into the song
  std::filesystem::path companion_file;  // the file the samples were read from; empty if none
};

// `song_path` locates the companion file: samples are printed as blocks taken from it when it
// exists (its path relative to `source_directory`, where the print is to be assembled), else
// as zero blocks, with a warning.
Disassembly disassemble(std::span<const std::uint8_t> song, const std::filesystem::path& song_path,
                        const std::filesystem::path& source_directory);
