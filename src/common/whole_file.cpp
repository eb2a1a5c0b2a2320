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
constexpr std::string_view kWrittenByAnother = "another write of it is under way";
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

// Flushes a file whose bytes were `written` (or not: errno tells why) to the disk and closes
// it; false (errno set by the first failure) when any of it failed.
bool writtenFlushedAndClosed(std::FILE* file, bool written) {
  written = written && flushFileToDisk(file);
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) errno = writeError;
  return written && closed;
}

// Writes every byte, flushes them to the disk and closes the file; false (errno set) when
// any of it fails.
bool writeFlushAndClose(std::FILE* file, const std::uint8_t* bytes, std::size_t length) {
  return writtenFlushedAndClosed(file, writeAll(file, bytes, length));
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

// Writes the file's whole image into the file an output target names, straight and all at once.
std::string writeIntoTarget(const std::string& fileName, const OutputTarget& target, const std::uint8_t* bytes,
                            std::size_t length) {
  if (fileName == kStandardOutputName) return writeToStandardOutput(bytes, length);
  switch (target.kind) {
    case OutputKind::overwritten: return writeInto(fileName, openForOverwriting(target.path), bytes, length);
    case OutputKind::stream: return writeInto(fileName, std::fopen(fileName.c_str(), "wb"), bytes, length);
    case OutputKind::created:
    case OutputKind::replaced:
    case OutputKind::refused: break;
  }
  return fileFailureText(fileName, kCannotCreateFile, systemErrorText(target.error));
}

bool writtenUnderTemporaryName(const std::string& fileName, const OutputTarget& target) {
  return fileName != kStandardOutputName &&
         (target.kind == OutputKind::created || target.kind == OutputKind::replaced);
}

// The temporary file beside a file to be created or replaced: a new file, or one that takes
// the mode and owner of the file it replaces.
std::FILE* createTemporaryFile(const std::string& temporaryName, const OutputTarget& target) {
  if (target.kind == OutputKind::replaced) return createReplacementFile(temporaryName, target.path);
  return std::fopen(temporaryName.c_str(), "wbx");  // never through a link left there
}

// Rewrites the file's first `headLength` bytes; false (errno set) when that fails.
bool rewriteHead(std::FILE* file, const std::uint8_t* bytes, std::size_t headLength) {
  if (headLength == 0) return true;
  return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(bytes, 1, headLength, file) == headLength &&
         std::fflush(file) == 0;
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
  // Another write removed it and made a file of its own under the name, which stays.
  void takenOver() { created_ = false; }

 private:
  std::string name_;
  bool created_ = false;
  bool renamed_ = false;
};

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
  return FileWriter(fileName).finish(bytes, length, 0);
}

// A file written under a temporary name is NAME.partial beside its target (beside the file a
// link leads to), renamed over the target once complete and on the disk, after which the
// folder is flushed so that the new name is on the disk too.
struct FileWriter::State {
  std::string fileName;
  OutputTarget target;
  std::unique_ptr<PartialFile> partial;  // while the temporary file lasts
  std::FILE* file = nullptr;             // the temporary file, open until it is finished
  std::size_t written = 0;               // bytes of the image it has taken
  std::string error;                     // the first failure

  std::string failed(FileFailure failure, const std::string& reason) {
    error = fileFailureText(fileName, failure, reason);
    return error;
  }
  std::string failed(FileFailure failure, int errorNumber) { return failed(failure, systemErrorText(errorNumber)); }
};

FileWriter::FileWriter(const std::string& fileName) : state(std::make_unique<State>()) {
  state->fileName = fileName;
  if (fileName != kStandardOutputName) state->target = resolveOutputTarget(fileName);
  if (!writtenUnderTemporaryName(fileName, state->target)) return;
  std::string partialName = state->target.path + std::string(kPartialSuffix);
  if (heldByAnotherWrite(partialName)) {  // the same file, written at the same time
    state->failed(kCannotCreateFile, std::string(kWrittenByAnother));
    return;
  }
  std::error_code ignored;
  fs::remove(partialName, ignored);  // a leftover of an earlier run
  state->partial = std::make_unique<PartialFile>(std::move(partialName));
  state->file = createTemporaryFile(state->partial->name(), state->target);
  if (state->file == nullptr) {
    state->failed(kCannotCreateFile, errno);
    return;
  }
  state->partial->created();
  if (holdWhileWriting(state->file, state->partial->name())) return;
  if (errno != EBUSY) {
    state->failed(kCannotCreateFile, errno);
    return;
  }
  state->partial->takenOver();  // the name is another write's now
  state->failed(kCannotCreateFile, std::string(kWrittenByAnother));
}

FileWriter::~FileWriter() {
  if (state->file != nullptr) std::fclose(state->file);
}

std::string FileWriter::writeAhead(const std::uint8_t* bytes, std::size_t length) {
  const bool takesBytesAhead = state->error.empty() && state->file != nullptr;
  if (!takesBytesAhead || length < state->written + kWriteChunkBytes) return state->error;
  const std::size_t from = state->written;
  if (!writeAll(state->file, bytes + from, length - from)) return state->failed(kCannotWriteFile, errno);
  state->written = length;
  startWritingToDisk(state->file, from, length - from);
  return {};
}

std::string FileWriter::finish(const std::uint8_t* bytes, std::size_t length, std::size_t headLength) {
  if (!state->error.empty()) return state->error;
  if (!writtenUnderTemporaryName(state->fileName, state->target)) {
    return writeIntoTarget(state->fileName, state->target, bytes, length);
  }
  const std::size_t from = std::min(state->written, length);
  const bool written = writeAll(state->file, bytes + from, length - from) &&
                       rewriteHead(state->file, bytes, std::min(headLength, length));
  std::FILE* file = std::exchange(state->file, nullptr);
  const bool done = writtenFlushedAndClosed(file, written) &&
                    std::rename(state->partial->name().c_str(), state->target.path.c_str()) == 0;
  if (!done) return state->failed(kCannotWriteFile, errno);
  state->partial->renamed();
  if (!flushFolderToDisk(state->target.path)) return state->failed(kCannotWriteFile, errno);
  return {};
}
