#pragma once
// Files as the operating system sees them: the reason of a failure, names that differ only in
// letter case, where an output really lands, whether two names are one file, and flushing a
// written file to the disk.

#include <cstdio>
#include <optional>
#include <string>

// The operating system's text for an error number ("No such file or directory").
std::string systemErrorText(int errorNumber);

// `path` itself when it exists; otherwise the one entry of its folder whose name equals its
// file name when letter case is ignored (the first in byte order when several do, so the
// choice is the same on every run); nothing when there is none. Songs made on Windows name
// their companion and settings files in any case.
std::optional<std::string> findFileIgnoringCase(const std::string& path);

// How an output file is written.
enum class OutputKind {
  replaceable,  // a regular file or nothing yet: written beside it, then renamed over it
  stream,       // a character device, a FIFO or a socket: written straight into
  directory,    // cannot be written as a file
  unreachable,  // the name cannot be looked up (error says why)
};

struct OutputTarget {
  OutputKind kind = OutputKind::unreachable;
  // For a replaceable target, the file that is to be replaced or created: symbolic links are
  // followed, so that the link stays and the file it points to is written. Otherwise the
  // name as given.
  std::string path;
  int error = 0;  // the error number when unreachable
};

OutputTarget resolveOutputTarget(const std::string& path);

// True when both names exist and are the same file (device and inode), however spelled.
bool isSameFile(const std::string& first, const std::string& second);

// True when `path` is the file, pipe or terminal that standard output goes to.
bool isStandardOutput(const std::string& path);

// Flushes a written file's data to the disk; false (errno set) when that fails. Devices and
// pipes that cannot be synchronised count as flushed.
bool flushFileToDisk(std::FILE* file);
