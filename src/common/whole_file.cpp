#include "common/common.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/interruption.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
// Written files go out in pieces of this size.
constexpr std::size_t kWriteChunkBytes = 1 << 20;
// A test hook: milliseconds to wait before each piece, so that a test can interrupt a write.
constexpr const char* kWriteDelayVariable = "ZUWIN_TEST_WRITE_DELAY_MS";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::chrono::milliseconds delayBeforeEachChunk() {
  const char* delay = std::getenv(kWriteDelayVariable);
  return std::chrono::milliseconds(delay != nullptr ? std::atoi(delay) : 0);
}

// Writes every byte; on failure errno tells why.
bool writeAll(std::FILE* file, const std::uint8_t* bytes, std::size_t length) {
  const std::chrono::milliseconds delay = delayBeforeEachChunk();
  for (std::size_t done = 0; done < length;) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    const std::size_t chunk = std::min(kWriteChunkBytes, length - done);
    if (std::fwrite(bytes + done, 1, chunk, file) != chunk) return false;
    done += chunk;
  }
  return std::fflush(file) == 0;
}

std::string writeStraightInto(const std::string& fileName, const std::uint8_t* bytes, std::size_t length) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) return fileFailureText(fileName, kCannotCreateFile, systemErrorText(errno));
  const bool written = writeAll(file, bytes, length);
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) return fileFailureText(fileName, kCannotWriteFile, systemErrorText(writeError));
  if (!closed) return fileFailureText(fileName, kCannotWriteFile, systemErrorText(errno));
  return {};
}

std::string writeToStandardOutput(const std::uint8_t* bytes, std::size_t length) {
  if (writeAll(stdout, bytes, length)) return {};
  return fileFailureText("standard output", kCannotWriteFile, systemErrorText(errno));
}

// Writes NAME.partial and renames it over `target` once it is complete and on the disk.
std::string writeThenRename(const std::string& fileName, const std::string& target, const std::uint8_t* bytes,
                            std::size_t length) {
  const std::string partialName = target + std::string(kPartialSuffix);
  std::error_code ignored;
  fs::remove(partialName, ignored);  // a leftover of an earlier run
  notePartialFile(partialName);
  std::FILE* file = std::fopen(partialName.c_str(), "wbx");  // never through a link left there
  if (file == nullptr) {
    forgetPartialFile();
    return fileFailureText(fileName, kCannotCreateFile, systemErrorText(errno));
  }
  bool done = writeAll(file, bytes, length) && flushFileToDisk(file);
  int error = errno;
  if (std::fclose(file) != 0 && done) {
    done = false;
    error = errno;
  }
  if (done && std::rename(partialName.c_str(), target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) fs::remove(partialName, ignored);
  forgetPartialFile();
  return done ? std::string() : fileFailureText(fileName, kCannotWriteFile, systemErrorText(error));
}

}  // namespace

std::string fileFailureText(const std::string& fileName, FileFailure failure, const std::string& reason) {
  std::string text = fileName + ": " + std::string(failure.english);
  if (!reason.empty()) text += ": " + reason;
  return text + " : " + std::string(failure.japanese);
}

WholeFile readWholeFile(const std::string& fileName, std::size_t extraBytes) {
  WholeFile result;
  const std::optional<std::string> existing = findFileIgnoringCase(fileName);
  if (!existing) {
    result.error = fileName + std::string(kFileNotFoundSuffix);
    return result;
  }
  std::error_code error;
  const fs::file_status status = fs::status(*existing, error);
  if (!error && status.type() == fs::file_type::directory) {
    result.error = fileFailureText(*existing, kFileCannotOpen, systemErrorText(EISDIR));
    return result;
  }
  if (!error && status.type() != fs::file_type::regular) {  // a pipe or a device would never end
    result.error = fileFailureText(*existing, kFileCannotOpen, "not a regular file");
    return result;
  }
  std::FILE* file = std::fopen(existing->c_str(), "rb");
  if (file == nullptr) {
    result.error = fileFailureText(*existing, kFileCannotOpen, systemErrorText(errno));
    return result;
  }
  std::unique_ptr<std::FILE, FileCloser> closer(file);
  const std::uintmax_t fileLength = fs::file_size(*existing, error);
  if (error) {
    result.error = fileFailureText(*existing, kFileCannotOpen, error.message());
    return result;
  }
  if (fileLength > std::numeric_limits<std::size_t>::max() - extraBytes - 1) {
    result.error = fileFailureText(*existing, kMemoryError);
    return result;
  }
  const std::size_t length = static_cast<std::size_t>(fileLength);
  // One byte more than asked, so that an empty file read with no extra bytes still has a block.
  std::uint8_t* block = takeScratchBlock(length + extraBytes + 1);
  if (block == nullptr) {
    result.error = fileFailureText(*existing, kMemoryError);
    return result;
  }
  if (std::fread(block, 1, length, file) != length) {
    result.error = fileFailureText(*existing, kReadError, std::ferror(file) ? systemErrorText(errno) : "the file is shorter than its length");
    return result;
  }
  result.bytes = block;
  result.length = length;
  result.path = *existing;
  return result;
}

std::string writeWholeFile(const std::string& fileName, const std::uint8_t* bytes,
                           std::size_t length) {
  if (fileName == kStandardOutputName) return writeToStandardOutput(bytes, length);
  const OutputTarget target = resolveOutputTarget(fileName);
  switch (target.kind) {
    case OutputKind::replaceable: return writeThenRename(fileName, target.path, bytes, length);
    case OutputKind::stream: return writeStraightInto(fileName, bytes, length);
    case OutputKind::directory:
    case OutputKind::unreachable: break;
  }
  return fileFailureText(fileName, kCannotCreateFile, systemErrorText(target.error));
}
