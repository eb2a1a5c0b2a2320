#pragma once
// Reading and writing the files of the song tools. Faults come back as text that names the
// file, what failed and the operating system's reason: "out/x.zu: could not create file: No
// such file or directory".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FileBytes {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty on success
};

FileBytes read_file(const std::filesystem::path& path);

// Writes the file so that a failure leaves an older file of that name intact: the bytes go to
// NAME.partial beside it, which then replaces it. A target that exists and is no regular file
// (a device, a FIFO) is written straight into. Returns the fault, if any.
std::optional<std::string> write_file_safely(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Where write_file_safely puts the bytes before they replace the target: NAME.partial beside
// the file that the target leads to.
std::filesystem::path partial_file_for(const std::filesystem::path& target);

// True when both paths lead to one existing file (the same device and inode), however they
// are spelt.
bool same_existing_file(const std::filesystem::path& first, const std::filesystem::path& second);
