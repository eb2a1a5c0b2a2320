#pragma once
// The song disassembler: prints what a song file holds (header, title, samples, loop markers,
// macros, and the command stream tick by tick) as song source that the assembler turns back
// into the same bytes.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

struct Disassembly {
  std::string source;
  std::string error;  // empty on success
};

// `song_path` locates the companion file: samples are printed as blocks taken from it when it
// exists, else as zero blocks.
Disassembly disassemble(std::span<const std::uint8_t> song, const std::filesystem::path& song_path);
