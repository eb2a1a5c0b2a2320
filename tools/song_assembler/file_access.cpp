#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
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
  // Closes now; returns the errno of a failed close, else 0.
  int close_now() {
    const int result = ::close(descriptor_);
    descriptor_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int descriptor_;
};

// Writes every byte; returns the errno of a failed write, else 0.
int write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Creates (or truncates) `path` and writes the bytes into it; faults name `shown_path`.
std::optional<std::string> write_into(const std::filesystem::path& path, const std::filesystem::path& shown_path,
                                      std::span<const std::uint8_t> bytes, bool make_durable) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!file.valid()) return fault(shown_path, "could not create file", errno);
  if (const int error = write_all(file.get(), bytes); error != 0) return fault(shown_path, "could not write file", error);
  if (make_durable && ::fsync(file.get()) != 0) return fault(shown_path, "could not write file", errno);
  if (const int error = file.close_now(); error != 0) return fault(shown_path, "could not write file", error);
  return std::nullopt;
}

bool exists_as_other_than_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// A symbolic link is written through, to the file it leads to, so that the link stays.
std::filesystem::path file_behind_links(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

FileBytes read_file(const std::filesystem::path& path) {
  FileBytes result;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    result.error = fault(path, "could not open file", errno);
    return result;
  }
  std::uint8_t chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result.error = fault(path, "could not read file", errno);
      result.bytes.clear();
      return result;
    }
    if (count == 0) return result;
    result.bytes.insert(result.bytes.end(), chunk, chunk + count);
  }
}

std::optional<std::string> write_file_safely(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  if (exists_as_other_than_regular_file(target)) return write_into(target, target, bytes, false);
  const std::filesystem::path destination = file_behind_links(target);
  const std::filesystem::path partial = partial_file_for(target);
  if (std::optional<std::string> error = write_into(partial, target, bytes, true)) {
    ::unlink(partial.c_str());
    return error;
  }
  if (::rename(partial.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    return fault(target, "could not replace file", error);
  }
  return std::nullopt;
}

std::filesystem::path partial_file_for(const std::filesystem::path& target) {
  std::filesystem::path partial = file_behind_links(target);
  partial += kPartialSuffix;
  return partial;
}

bool same_existing_file(const std::filesystem::path& first, const std::filesystem::path& second) {
  std::error_code error;
  return std::filesystem::equivalent(first, second, error) && !error;
}
