#include "common/common.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string temporaryNameBeside(const std::string& fileName) { return fileName + ".partial"; }

bool writeAll(std::FILE* file, const std::uint8_t* bytes, std::size_t length) {
  if (length > 0 && std::fwrite(bytes, 1, length, file) != length) return false;
  return std::fflush(file) == 0;
}

}  // namespace

WholeFile readWholeFile(const std::string& fileName, std::size_t extraBytes) {
  WholeFile result;
  std::error_code error;
  const fs::file_status status = fs::status(fileName, error);
  if (status.type() == fs::file_type::not_found) {
    result.error = fileName + std::string(kFileNotFoundSuffix);
    return result;
  }
  if (error || status.type() != fs::file_type::regular) {
    result.error = kFileCannotOpenMessage;
    return result;
  }
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    result.error = kFileCannotOpenMessage;
    return result;
  }
  std::unique_ptr<std::FILE, FileCloser> closer(file);
  const std::uintmax_t fileLength = fs::file_size(fileName, error);
  if (error) {
    result.error = kFileCannotOpenMessage;
    return result;
  }
  if (fileLength > std::numeric_limits<std::size_t>::max() - extraBytes - 1) {
    result.error = kMemoryErrorMessage;
    return result;
  }
  const std::size_t length = static_cast<std::size_t>(fileLength);
  // One byte more than asked, so that an empty file read with no extra bytes still has a block.
  std::uint8_t* block = takeScratchBlock(length + extraBytes + 1);
  if (block == nullptr) {
    result.error = kMemoryErrorMessage;
    return result;
  }
  if (std::fread(block, 1, length, file) != length) {
    result.error = kReadErrorMessage;
    return result;
  }
  result.bytes = block;
  result.length = length;
  return result;
}

std::string writeWholeFile(const std::string& fileName, const std::uint8_t* bytes,
                           std::size_t length) {
  const std::string temporaryName = temporaryNameBeside(fileName);
  std::FILE* file = std::fopen(temporaryName.c_str(), "wb");
  if (file == nullptr) return std::string(kCannotCreateFileMessage);
  const bool written = writeAll(file, bytes, length);
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    fs::rename(temporaryName, fileName, error);
    if (!error) return {};
  }
  fs::remove(temporaryName, error);
  return std::string(kCannotWriteFileMessage);
}
