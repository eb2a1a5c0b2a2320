#pragma once
// Files as the operating system sees them: the reason of a failure, names that differ only in
// letter case, where an output really lands and how it is written, whether two names are one
// file, and flushing a written file and its folder to the disk.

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

// How an output file is written. A file that can be replaced whole is written under a
// temporary name beside it and renamed into place once complete, so that a failed write leaves
// the old file as it was; any other file is written as a shell's redirection would write it.
enum class OutputKind {
  created,      // nothing there yet
  replaced,     // a regular file with no other name, in a folder where the user may replace it;
                // the new file takes its mode, and its owner and group as far as the user may
  overwritten,  // a regular file with other names too, or in a folder where the user may not
                // replace it: emptied and written into, so that it stays the same file
  stream,       // a character device, a FIFO or a socket: written straight into
  refused,      // a folder, a file the user may not write, or a name that cannot be looked up
};

struct OutputTarget {
  OutputKind kind = OutputKind::refused;
  // The file to write. Symbolic links to a regular file, or to nothing yet, are followed, so
  // that a link stays and the file it points to is written.
  std::string path;
  int error = 0;  // why it is refused
};

OutputTarget resolveOutputTarget(const std::string& path);

// Creates `path` (which must not exist: a link left there is not followed) to replace the
// regular file `replaced`: it gets the mode of `replaced`, and its owner and group where the
// user may give them (only the superuser may give a file away). Until then nobody but the
// user may open it. Nothing (errno set, nothing left behind) when it cannot be created.
std::FILE* createReplacementFile(const std::string& path, const std::string& replaced);

// Marks the file just created at `path` as held by this write until it is closed (an advisory
// lock, which heldByAnotherWrite sees), and checks that `path` still names it; false (errno
// set) when either fails.
bool holdWhileWriting(std::FILE* file, const std::string& path) noexcept;

// Whether a write holds the file at `path` (see holdWhileWriting); false when none does or
// there is no such file.
bool heldByAnotherWrite(const std::string& path) noexcept;

// Opens an existing file to write it from its start, emptied, as the same file; nothing
// (errno set) when it cannot.
std::FILE* openForOverwriting(const std::string& path);

// Whether both names are the same file (device and inode), however spelled: false when one
// of them leads to nothing (or to a loop of links); nothing (errno set) when a status cannot
// be read for another reason, and so it cannot be told.
std::optional<bool> isSameFile(const std::string& first, const std::string& second);

// True when `path` is the file, pipe or terminal that standard output goes to.
bool isStandardOutput(const std::string& path);

// Flushes a written file's data to the disk; false (errno set) when that fails. Devices and
// pipes that cannot be synchronised count as flushed.
bool flushFileToDisk(std::FILE* file);

// Starts writing `length` bytes of a file from `offset` on (bytes it has already taken) to the
// disk, without waiting for them: a later flush then has less to wait for. Where the system
// cannot, it does nothing.
void startWritingToDisk(std::FILE* file, std::size_t offset, std::size_t length) noexcept;

// Flushes the folder that holds `path` to the disk, so that a name just renamed into it
// stays after a crash; false (errno set) when that fails. A folder the user may not read
// cannot be opened to be synchronised and counts as flushed.
bool flushFolderToDisk(const std::string& path);
