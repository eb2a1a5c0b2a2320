#include "platform/file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Links followed before a name is taken as a loop, as the kernel does.
constexpr int kMaxLinksFollowed = 40;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

}  // namespace

std::string systemErrorText(int errorNumber) { return std::strerror(errorNumber); }

std::optional<std::string> findFileIgnoringCase(const std::string& path) {
  if (exists(path)) return path;
  const std::string folder = folderOf(path);
  const std::string name = fileNameOf(path);
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(directory)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) matches.emplace_back(entry->d_name);
  }
  closedir(directory);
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
    target.kind = OutputKind::replaceable;
    target.path = *followed;
    return target;
  }
  if (S_ISDIR(status.st_mode)) {
    target.kind = OutputKind::directory;
    target.error = EISDIR;
  } else if (S_ISREG(status.st_mode)) {
    target.kind = OutputKind::replaceable;
    target.path = followLinks(path).value_or(path);
  } else {
    target.kind = OutputKind::stream;
  }
  return target;
}

bool isSameFile(const std::string& first, const std::string& second) {
  struct stat firstStatus;
  struct stat secondStatus;
  if (stat(first.c_str(), &firstStatus) != 0 || stat(second.c_str(), &secondStatus) != 0) return false;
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
