#pragma once
// Reading the files of the song tools (writing goes through the player's writeWholeFile).
// Faults come back as text that names the file, what failed and the operating system's
// reason: "song.zus: could not open file: No such file or directory".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct FileBytes {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty on success
};

FileBytes read_file(const std::filesystem::path& path);

// Why writing `output` might replace `file`, however either is spelt, if it might: it is that
// file (and then `reason`), or a status that cannot be read leaves it untold.
std::optional<std::string> overwriting(const std::filesystem::path& output, const std::filesystem::path& file,
                                       const std::string& reason);
