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
#include <utility>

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

// Writes every byte, flushes them to the disk and closes the file; false (errno set) when
// any of it fails.
bool writeFlushAndClose(std::FILE* file, const std::uint8_t* bytes, std::size_t length) {
  const bool written = writeAll(file, bytes, length) && flushFileToDisk(file);
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) errno = writeError;
  return written && closed;
}

// Writes into a file opened as it is (`file`, or nothing when the opening failed with errno).
std::string writeInto(const std::string& fileName, std::FILE* file, const std::uint8_t* bytes, std::size_t length) {
  if (file == nullptr) return fileFailureText(fileName, kCannotCreateFile, systemErrorText(errno));
  if (writeFlushAndClose(file, bytes, length)) return {};
  return fileFailureText(fileName, kCannotWriteFile, systemErrorText(errno));
}

std::string writeToStandardOutput(const std::uint8_t* bytes, std::size_t length) {
  if (writeAll(stdout, bytes, length)) return {};
  return fileFailureText("standard output", kCannotWriteFile, systemErrorText(errno));
}

// The temporary file beside a file to be created or replaced: a new file, or one that takes
// the mode and owner of the file it replaces.
std::FILE* createTemporaryFile(const std::string& temporaryName, const OutputTarget& target) {
  if (target.kind == OutputKind::replaced) return createReplacementFile(temporaryName, target.path);
  return std::fopen(temporaryName.c_str(), "wbx");  // never through a link left there
}

// The temporary file of a write while it lasts: an interrupt removes it meanwhile, and so
// does leaving the write, by a failure or by an exception (memory running out), before it
// was renamed over its target.
class PartialFile {
 public:
  explicit PartialFile(std::string name) : name_(std::move(name)) { notePartialFile(name_); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (created_ && !renamed_) std::remove(name_.c_str());
    forgetPartialFile();
  }

  const std::string& name() const { return name_; }
  void created() { created_ = true; }
  void renamed() { renamed_ = true; }

 private:
  std::string name_;
  bool created_ = false;
  bool renamed_ = false;
};

// Writes NAME.partial and renames it over the target once it is complete and on the disk,
// then flushes the folder so that the new name is on the disk too.
std::string writeThenRename(const std::string& fileName, const OutputTarget& target, const std::uint8_t* bytes,
                            std::size_t length) {
  std::string partialName = target.path + std::string(kPartialSuffix);
  std::error_code ignored;
  fs::remove(partialName, ignored);  // a leftover of an earlier run
  PartialFile partial(std::move(partialName));
  std::FILE* file = createTemporaryFile(partial.name(), target);
  if (file == nullptr) return fileFailureText(fileName, kCannotCreateFile, systemErrorText(errno));
  partial.created();
  const bool done =
      writeFlushAndClose(file, bytes, length) && std::rename(partial.name().c_str(), target.path.c_str()) == 0;
  if (!done) return fileFailureText(fileName, kCannotWriteFile, systemErrorText(errno));
  partial.renamed();
  if (!flushFolderToDisk(target.path)) return fileFailureText(fileName, kCannotWriteFile, systemErrorText(errno));
  return {};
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
    case OutputKind::created:
    case OutputKind::replaced: return writeThenRename(fileName, target, bytes, length);
    case OutputKind::overwritten: return writeInto(fileName, openForOverwriting(target.path), bytes, length);
    case OutputKind::stream: return writeInto(fileName, std::fopen(fileName.c_str(), "wb"), bytes, length);
    case OutputKind::refused: break;
  }
  return fileFailureText(fileName, kCannotCreateFile, systemErrorText(target.error));
}
