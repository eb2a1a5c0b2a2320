/*
 * Stands in for the player's file calls through the linker's wrapping: each __wrap_ function asks
 * errorForCall whether it is the call planned to fail, and either passes on to its __real_
 * counterpart or sets errno and returns that call's failure value. armSystemCallFaults zeroes the
 * per-kind counts, clears what was injected and arms; disarmSystemCallFaults stops the counting
 * and hands back the injected fault. An arming injects at most one fault, since errorForCall fails
 * nothing once one is recorded. Streams opened for writing are remembered so that their close
 * counts as writing data, and streams whose read was failed keep ferror reporting an error until
 * they are closed.
 */
#include "system_call_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
// With --wrap, each __real_ name is bound to the system's own call, which the wrappers pass on to.
std::FILE* __real_fopen(const char* path, const char* mode);
std::size_t __real_fread(void* data, std::size_t size, std::size_t count, std::FILE* stream);
int __real_ferror(std::FILE* stream);
std::size_t __real_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
int __real_fflush(std::FILE* stream);
int __real_fclose(std::FILE* stream);
int __real_rename(const char* from, const char* to);
int __real_stat(const char* path, struct stat* status);
int __real_lstat(const char* path, struct stat* status);
int __real_fstat(int descriptor, struct stat* status);
int __real_open(const char* path, int flags, ...);
int __real_close(int descriptor);
int __real_fsync(int descriptor);
int __real_fchmod(int descriptor, mode_t mode);
int __real_fchown(int descriptor, uid_t owner, gid_t group);
std::FILE* __real_fdopen(int descriptor, const char* mode);
ssize_t __real_readlink(const char* path, char* buffer, std::size_t size);
int __real_faccessat(int folder, const char* path, int mode, int flags);
DIR* __real_opendir(const char* path);
}

namespace {

// The errors each call can give where the file layer makes it.
constexpr int kOpenForReadingErrors[] = {ENOENT, EACCES, EMFILE, ENFILE, EIO};
// Each table lists the errors one kind of call can fail with; errorChoice, taken modulo the
// table's length, picks among them.
constexpr int kOpenForWritingErrors[] = {EACCES, ENOSPC, EDQUOT, EMFILE, EROFS, EIO};
constexpr int kReadErrors[] = {EIO};
constexpr int kWriteErrors[] = {ENOSPC, EDQUOT, EFBIG, EIO};
constexpr int kCloseErrors[] = {EIO, ENOSPC, EDQUOT, EINTR};
constexpr int kRenameErrors[] = {EACCES, EBUSY, EDQUOT, ENOSPC, EROFS, EIO};
// A status read fails as it may whatever the name leads to; that nothing is there, or a loop
// of links, the work directory's own files and output places tell the truth of.
constexpr int kStatusErrors[] = {EACCES, ENOMEM, EIO};
constexpr int kDescriptorStatusErrors[] = {EIO, ENOMEM};
constexpr int kSyncErrors[] = {EIO, ENOSPC, EDQUOT};
constexpr int kModeErrors[] = {EPERM, EROFS, EIO};
constexpr int kOwnerErrors[] = {EPERM, EIO};
constexpr int kStreamErrors[] = {ENOMEM};
constexpr int kLinkErrors[] = {EACCES, ELOOP, ENOMEM, EIO};
constexpr int kAccessErrors[] = {EACCES, EROFS, ETXTBSY, EIO};
constexpr int kFolderErrors[] = {EACCES, EMFILE, ENFILE, ENOMEM};

// In the order of WrappedCall's enumerators, so that a call's value indexes its name.
constexpr const char* kCallNames[kWrappedCallCount] = {
    "fopen", "fread",  "fwrite", "fflush", "fclose", "rename",   "stat",      "lstat",   "fstat",
    "open",  "close",  "fsync",  "fchmod", "fchown", "fdopen",   "readlink",  "faccessat", "opendir",
};

// Calls are counted and may fail only between armSystemCallFaults and disarmSystemCallFaults.
bool armed = false;
std::optional<SystemCallFault> planned;
// Calls made since the arming, indexed by WrappedCall's value.
std::array<int, kWrappedCallCount> callsMade{};
// The fault injected since the arming; while it is set, no further call fails.
std::optional<InjectedFault> injected;
void (*injectionListener)() = nullptr;
void (*callListener)(WrappedCall, int) = nullptr;
// Streams open for writing, and streams whose read was failed, which ferror then reports.
std::vector<const std::FILE*> writingStreams;
// ferror reports 1 for these streams, whose own error flag the failed read never set, until fclose
// forgets them.
std::vector<const std::FILE*> failedReads;

// A mode with any of w, a, x or + counts as writing, "r+" included.
bool writingMode(const char* mode) { return std::strpbrk(mode, "wax+") != nullptr; }

// Removes every entry for the stream.
void forget(std::vector<const std::FILE*>& streams, const std::FILE* stream) {
  streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
}

bool holds(const std::vector<const std::FILE*>& streams, const std::FILE* stream) {
  return std::find(streams.begin(), streams.end(), stream) != streams.end();
}

// Counts a call of an armed run; the error it is to fail with, or 0 when it goes through.
int errorForCall(WrappedCall call, std::span<const int> errors, bool writesData = false) {
  // Outside an arming nothing is counted, so occurrences number from 1 within each run.
  if (!armed) return 0;
  const int made = ++callsMade[static_cast<int>(call)];
  // The listener hears every counted call, the one about to fail included, before the decision.
  if (callListener != nullptr) callListener(call, made);
  // Only the first match fails: with a plan of the 3rd fwrite, the third fwrite fails and later
  // ones pass.
  if (!planned || injected || planned->call != call || planned->occurrence != made) return 0;
  // For example, errorChoice 7 on the four write errors picks index 3, EIO.
  const int error = errors[static_cast<std::size_t>(planned->errorChoice) % errors.size()];
  injected = InjectedFault{call, error, writesData};
  // The listener runs before errno is set and before the failing call returns.
  if (injectionListener != nullptr) injectionListener();
  return error;
}

template <typename Result>
Result failed(int error, Result result) {
  // errno is set last, after any listener, so nothing between here and the caller's check
  // overwrites it.
  errno = error;
  return result;
}

}  // namespace

const char* wrappedCallName(WrappedCall call) { return kCallNames[static_cast<int>(call)]; }

void armSystemCallFaults(std::optional<SystemCallFault> fault) {
  planned = fault;
  callsMade.fill(0);
  injected.reset();
  armed = true;
}

void onInjectedFault(void (*listener)()) { injectionListener = listener; }

void onWrappedCall(void (*listener)(WrappedCall, int)) { callListener = listener; }

std::optional<InjectedFault> disarmSystemCallFaults() {
  armed = false;
  return injected;
}

int wrappedCallsMade(WrappedCall call) { return callsMade[static_cast<int>(call)]; }

extern "C" {

std::FILE* __wrap_fopen(const char* path, const char* mode) {
  const bool writing = writingMode(mode);
  const int error = errorForCall(WrappedCall::fopen, writing ? std::span<const int>(kOpenForWritingErrors)
                                                             : std::span<const int>(kOpenForReadingErrors),
                                 writing);
  // A failed open returns null without reaching the system, so nothing is opened.
  if (error != 0) return failed(error, static_cast<std::FILE*>(nullptr));
  std::FILE* stream = __real_fopen(path, mode);
  // Only streams actually opened for writing are remembered, so fclose can mark their failure as
  // writing data.
  if (stream != nullptr && writing) writingStreams.push_back(stream);
  return stream;
}

std::size_t __wrap_fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  const int error = errorForCall(WrappedCall::fread, kReadErrors);
  if (error == 0) return __real_fread(data, size, count, stream);
  // The stream is remembered so that ferror, which a caller may ask after a short read, reports
  // the failure.
  failedReads.push_back(stream);
  return failed(error, std::size_t{0});
}

int __wrap_ferror(std::FILE* stream) { return holds(failedReads, stream) ? 1 : __real_ferror(stream); }

// A failed write writes half of what it was given first, as a disk that fills up does.
std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  const int error = errorForCall(WrappedCall::fwrite, kWriteErrors, true);
  if (error == 0) return __real_fwrite(data, size, count, stream);
  // Half the items, rounded down, go through: a count of 5 writes 2 and returns 2, a count of 1
  // writes none.
  const std::size_t written = __real_fwrite(data, size, count / 2, stream);
  return failed(error, written);
}

int __wrap_fflush(std::FILE* stream) {
  const int error = errorForCall(WrappedCall::fflush, kWriteErrors, true);
  return error != 0 ? failed(error, EOF) : __real_fflush(stream);
}

int __wrap_fclose(std::FILE* stream) {
  // Whether the stream wrote is read before it is forgotten; both lists drop it so that a later
  // stream at the same address starts clean.
  const bool writing = holds(writingStreams, stream);
  forget(writingStreams, stream);
  forget(failedReads, stream);
  const int error = errorForCall(WrappedCall::fclose, kCloseErrors, writing);
  // The stream is closed even when the close is failed, so the failure leaks nothing.
  const int result = __real_fclose(stream);
  return error != 0 ? failed(error, EOF) : result;
}

int __wrap_rename(const char* from, const char* to) {
  const int error = errorForCall(WrappedCall::rename, kRenameErrors, true);
  return error != 0 ? failed(error, -1) : __real_rename(from, to);
}

int __wrap_stat(const char* path, struct stat* status) {
  const int error = errorForCall(WrappedCall::stat, kStatusErrors);
  return error != 0 ? failed(error, -1) : __real_stat(path, status);
}

int __wrap_lstat(const char* path, struct stat* status) {
  const int error = errorForCall(WrappedCall::lstat, kStatusErrors);
  return error != 0 ? failed(error, -1) : __real_lstat(path, status);
}

int __wrap_fstat(int descriptor, struct stat* status) {
  const int error = errorForCall(WrappedCall::fstat, kDescriptorStatusErrors);
  return error != 0 ? failed(error, -1) : __real_fstat(descriptor, status);
}

int __wrap_open(const char* path, int flags, ...) {
  // The mode is read from the variable arguments only when O_CREAT says one was passed; otherwise
  // 0 goes on.
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    std::va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  // O_WRONLY and O_RDWR both count as writing and pick the writing errors.
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const int error = errorForCall(WrappedCall::open, writing ? std::span<const int>(kOpenForWritingErrors)
                                                            : std::span<const int>(kOpenForReadingErrors),
                                 writing);
  return error != 0 ? failed(error, -1) : __real_open(path, flags, mode);
}

int __wrap_close(int descriptor) {
  const int error = errorForCall(WrappedCall::close, kCloseErrors);
  // As with fclose, the descriptor is closed whatever error is reported.
  const int result = __real_close(descriptor);
  return error != 0 ? failed(error, -1) : result;
}

int __wrap_fsync(int descriptor) {
  const int error = errorForCall(WrappedCall::fsync, kSyncErrors, true);
  return error != 0 ? failed(error, -1) : __real_fsync(descriptor);
}

int __wrap_fchmod(int descriptor, mode_t mode) {
  const int error = errorForCall(WrappedCall::fchmod, kModeErrors, true);
  return error != 0 ? failed(error, -1) : __real_fchmod(descriptor, mode);
}

int __wrap_fchown(int descriptor, uid_t owner, gid_t group) {
  const int error = errorForCall(WrappedCall::fchown, kOwnerErrors);
  return error != 0 ? failed(error, -1) : __real_fchown(descriptor, owner, group);
}

std::FILE* __wrap_fdopen(int descriptor, const char* mode) {
  const bool writing = writingMode(mode);
  const int error = errorForCall(WrappedCall::fdopen, kStreamErrors, writing);
  if (error != 0) return failed(error, static_cast<std::FILE*>(nullptr));
  std::FILE* stream = __real_fdopen(descriptor, mode);
  // As with fopen, a writing stream is remembered for its close.
  if (stream != nullptr && writing) writingStreams.push_back(stream);
  return stream;
}

ssize_t __wrap_readlink(const char* path, char* buffer, std::size_t size) {
  const int error = errorForCall(WrappedCall::readlink, kLinkErrors);
  return error != 0 ? failed(error, ssize_t{-1}) : __real_readlink(path, buffer, size);
}

int __wrap_faccessat(int folder, const char* path, int mode, int flags) {
  const int error = errorForCall(WrappedCall::faccessat, kAccessErrors);
  return error != 0 ? failed(error, -1) : __real_faccessat(folder, path, mode, flags);
}

DIR* __wrap_opendir(const char* path) {
  const int error = errorForCall(WrappedCall::opendir, kFolderErrors);
  return error != 0 ? failed(error, static_cast<DIR*>(nullptr)) : __real_opendir(path);
}

}  // extern "C"
