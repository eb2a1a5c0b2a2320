/*
 * Reads a whole file into memory with POSIX open and read in 64 KiB chunks, and a scope guard
 * closes the descriptor on every return path. Each failure becomes text built from the path, the
 * failed action and strerror of errno. overwriting asks isSameFile whether an output path names a
 * given file, so a caller can refuse a write that would replace it.
 */
#include "file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace {

constexpr std::size_t kReadChunkBytes = 65536;

std::string fault(const std::filesystem::path& path, std::string_view action, int error_number) {
  return path.string() + ": " + std::string(action) + ": " + std::strerror(error_number);
}

// Closes the descriptor when it goes out of scope, unless it was closed already.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
 private:
  int descriptor_;
};

}  // namespace

FileBytes read_file(const std::filesystem::path& path) {
  FileBytes result;
  // O_CLOEXEC keeps the descriptor out of any program started later through exec.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    result.error = fault(path, "could not open file", errno);
    return result;
  }
  std::uint8_t chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    // A read interrupted by a signal is retried instead of being reported as a failure.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result.error = fault(path, "could not read file", errno);
      // Bytes read before a failure are dropped, so a caller gets either the whole file or an
      // error with no bytes.
      result.bytes.clear();
      return result;
    }
    if (count == 0) return result;
    result.bytes.insert(result.bytes.end(), chunk, chunk + count);
  }
}

std::optional<std::string> overwriting(const std::filesystem::path& output, const std::filesystem::path& file,
                                       const std::string& reason) {
  const std::optional<bool> same = isSameFile(output, file);
  // An unanswered comparison is reported as a reason too, so the caller refuses the write rather
  // than risk replacing the file.
  if (!same) return "cannot tell whether it is " + file.string() + " (" + std::strerror(errno) + ")";
  if (*same) return reason;
  return std::nullopt;
}
