#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// Links followed before a name is taken as a loop, as the kernel does.
constexpr int kMaxLinksFollowed = 40;
// A replacement file's mode until it takes the mode of the file it replaces.
constexpr mode_t kOwnerOnlyMode = S_IRUSR | S_IWUSR;
// The permission bits of a mode, with set-user-ID, set-group-ID and sticky.
constexpr mode_t kPermissionBits = 07777;
// fchown's owner argument that leaves the owner as it is.
constexpr uid_t kUnchangedOwner = static_cast<uid_t>(-1);
constexpr uid_t kSuperuser = 0;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder that holds `path`, as a name that can be opened.
std::string folderOrCurrent(const std::string& path) {
  const std::string folder = folderOf(path);
  return folder.empty() ? std::string(".") : folder;
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The target of a symbolic link, relative targets taken from the link's folder; nothing when
// `path` is not a link.
std::optional<std::string> linkTarget(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string target(buffer.data(), static_cast<std::size_t>(length));
  if (!target.empty() && target[0] != '/') target = folderOf(path) + target;
  return target;
}

// Follows the links at the end of `path` (a link to a link ...) to the name they come to,
// which need not exist yet.
std::optional<std::string> followLinks(std::string path) {
  for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
    const std::optional<std::string> target = linkTarget(path);
    if (!target) return path;
    path = *target;
  }
  return std::nullopt;
}

// True when the user may put a new file in place of `file` (its status given) inside
// `folder`: the folder can be written and searched, and when it is sticky (as /tmp is) only
// the owner of the file or of the folder may replace what is in it.
bool mayReplaceIn(const std::string& folder, const struct stat& file) {
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat folderStatus;
  if (stat(folder.c_str(), &folderStatus) != 0) return false;
  if ((folderStatus.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = geteuid();
  return user == kSuperuser || user == file.st_uid || user == folderStatus.st_uid;
}

// An existing regular file, `path` with links followed: refused when the user may not write
// it, which is what creating it would tell; otherwise replaced when that keeps it the one file
// it was, else overwritten.
OutputTarget regularFileTarget(const std::string& path, const struct stat& status) {
  OutputTarget target;
  target.path = path;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    target.error = errno;
    return target;
  }
  const bool replaceable = status.st_nlink == 1 && mayReplaceIn(folderOrCurrent(path), status);
  target.kind = replaceable ? OutputKind::replaced : OutputKind::overwritten;
  return target;
}

// Gives the file the owner and group of the file it replaces, or else that group alone (a
// user may give a file to any group they belong to); when neither can be, the file stays
// the user's own, as any file the user creates.
void keepOwnerAndGroup(int descriptor, const struct stat& replaced) {
  if (fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0) return;
  const int groupAloneKept = fchown(descriptor, kUnchangedOwner, replaced.st_gid);
  static_cast<void>(groupAloneKept);
}

void closeKeepingError(int descriptor) {
  const int error = errno;
  close(descriptor);
  errno = error;
}

// A stream over an open file descriptor, which is closed when no stream can be had.
std::FILE* streamForWriting(int descriptor) {
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) closeKeepingError(descriptor);
  return file;
}

void removeKeepingError(const std::string& path) {
  const int error = errno;
  unlink(path.c_str());
  errno = error;
}

// Closes a folder's listing however its reading ends: memory may run out in the middle.
struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

}  // namespace

std::string systemErrorText(int errorNumber) { return std::strerror(errorNumber); }

std::optional<std::string> findFileIgnoringCase(const std::string& path) {
  if (exists(path)) return path;
  const std::string folder = folderOf(path);
  const std::string name = fileNameOf(path);
  const std::unique_ptr<DIR, FolderCloser> directory(opendir(folder.empty() ? "." : folder.c_str()));
  if (directory == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(directory.get())) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) matches.emplace_back(entry->d_name);
  }
  if (matches.empty()) return std::nullopt;
  return folder + *std::min_element(matches.begin(), matches.end());
}

OutputTarget resolveOutputTarget(const std::string& path) {
  OutputTarget target;
  target.path = path;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      target.error = errno;
      return target;
    }
    // Nothing there yet, or a link to nothing: the file is created where the links lead.
    const std::optional<std::string> followed = followLinks(path);
    if (!followed) {
      target.error = ELOOP;
      return target;
    }
    target.kind = OutputKind::created;
    target.path = *followed;
    return target;
  }
  if (S_ISDIR(status.st_mode)) {
    target.error = EISDIR;
  } else if (S_ISREG(status.st_mode)) {
    target = regularFileTarget(followLinks(path).value_or(path), status);
  } else {
    target.kind = OutputKind::stream;
  }
  return target;
}

std::FILE* createReplacementFile(const std::string& path, const std::string& replaced) {
  struct stat replacedStatus;
  if (stat(replaced.c_str(), &replacedStatus) != 0) return nullptr;
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyMode);
  if (descriptor < 0) return nullptr;
  keepOwnerAndGroup(descriptor, replacedStatus);
  // After the owner: giving a file away clears its set-user-ID and set-group-ID bits.
  if (fchmod(descriptor, replacedStatus.st_mode & kPermissionBits) != 0) {
    closeKeepingError(descriptor);
    removeKeepingError(path);
    return nullptr;
  }
  std::FILE* file = streamForWriting(descriptor);
  if (file == nullptr) removeKeepingError(path);
  return file;
}

bool holdWhileWriting(std::FILE* file, const std::string& path) noexcept {
  if (flock(fileno(file), LOCK_EX) != 0) return false;
  struct stat held;
  struct stat named;
  if (fstat(fileno(file), &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return true;
  errno = EBUSY;  // another write took the name over
  return false;
}

bool heldByAnotherWrite(const std::string& path) noexcept {
  struct stat named;
  if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;  // a write creates a regular file
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(descriptor);
  return held;
}

std::FILE* openForOverwriting(const std::string& path) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return streamForWriting(descriptor);
}

std::optional<bool> isSameFile(const std::string& first, const std::string& second) {
  struct stat firstStatus;
  struct stat secondStatus;
  if (stat(first.c_str(), &firstStatus) != 0 || stat(second.c_str(), &secondStatus) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    return std::nullopt;
  }
  return firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

bool isStandardOutput(const std::string& path) {
  struct stat outputStatus;
  struct stat pathStatus;
  if (fstat(STDOUT_FILENO, &outputStatus) != 0 || stat(path.c_str(), &pathStatus) != 0) return false;
  return outputStatus.st_dev == pathStatus.st_dev && outputStatus.st_ino == pathStatus.st_ino;
}

bool flushFileToDisk(std::FILE* file) {
  if (fsync(fileno(file)) == 0) return true;
  return errno == EINVAL || errno == EROFS;
}

void startWritingToDisk(std::FILE* file, std::size_t offset, std::size_t length) noexcept {
  sync_file_range(fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool flushFolderToDisk(const std::string& path) {
  const int folder = open(folderOrCurrent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  const bool flushed = fsync(folder) == 0 || errno == EINVAL || errno == EROFS;
  closeKeepingError(folder);
  return flushed;
}
