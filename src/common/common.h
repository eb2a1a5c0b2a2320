#pragma once
// Helpers shared by every subsystem: the one message buffer through which failures travel,
// the scratch memory that holds file images, and whole-file reading and writing.
//
// Failures are message texts: an empty text is success. Messages are bilingual, Japanese and
// English joined by " : ".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// ---- errorText: the 4096-byte message buffer of the current Play run ----

inline constexpr std::size_t kErrorTextCapacity = 4096;

void clearErrorText() noexcept;
// Stores the message, cut to the buffer's capacity (at a character boundary).
void setErrorText(std::string_view message) noexcept;
std::string_view errorText();
bool errorTextIsEmpty();

// ---- ScratchBlocks: file images, released all together ----

inline constexpr std::size_t kMaxScratchBlocks = 256;

// Takes a zero-filled block of `bytes` bytes (at least 1) and records it; returns nullptr when
// the memory cannot be had or the record list is full.
std::uint8_t* takeScratchBlock(std::size_t bytes) noexcept;
// Releases every recorded block, newest first.
void releaseScratchBlocks();
std::size_t outstandingScratchBlocks();

// ---- Whole-file reading and writing ----

// A failure about a file, in both languages.
struct FileFailure {
  std::string_view english;
  std::string_view japanese;
};

inline constexpr std::string_view kFileNotFoundSuffix = " : file not found : ファイルが見つかりません";
inline constexpr FileFailure kFileCannotOpen = {"file cannot open", "ファイルをオープンできません"};
inline constexpr FileFailure kMemoryError = {"memory error", "メモリを確保できませんでした"};
inline constexpr std::string_view kMemoryErrorMessage = "memory error : メモリを確保できませんでした";
inline constexpr FileFailure kReadError = {"read error", "読込エラー"};
inline constexpr std::string_view kReadErrorMessage = "読込エラー";
inline constexpr FileFailure kCannotCreateFile = {"could not create file", "ファイルを作成できませんでした"};
inline constexpr FileFailure kCannotWriteFile = {"could not write file", "ファイルを書き込めませんでした"};

// "FILE: what failed: the operating system's reason : 日本語" -- the file named first, then
// the failure and its reason in English, then in Japanese. Without a reason the English
// text stands alone.
std::string fileFailureText(const std::string& fileName, FileFailure failure, const std::string& reason = {});

struct WholeFile {
  std::uint8_t* bytes = nullptr;  // a ScratchBlocks block: the data, then the extra zero bytes
  std::size_t length = 0;         // the data length, without the extra bytes
  std::string error;              // empty on success; it names the file
  std::string path;               // the name the file was found under
};

// Reads the whole file into a scratch block followed by `extraBytes` zero bytes. When no file
// has exactly that name, one whose name differs only in letter case is read instead.
WholeFile readWholeFile(const std::string& fileName, std::size_t extraBytes);

// The output name that stands for standard output.
inline constexpr std::string_view kStandardOutputName = "-";

// Writes the bytes as the file, or to standard output when the name is kStandardOutputName,
// with the outcome of creating the file anew: a file the user may not write, or a folder, is
// "could not create file", and an existing file keeps its mode, owner and other names.
// Where it can, the old file is replaced only once the new one is complete: a new file, or a
// regular file with no other name in a folder where the user may replace it, is written as
// NAME.partial beside it (beside the file a symbolic link leads to, leaving the link as it
// is), flushed to the disk, renamed over it and its folder flushed; on failure or
// interruption the old file (if any) is untouched and no partial file is left behind. Any
// other regular file is emptied and written into, and so is a character device or a FIFO.
// The error text names the file.
std::string writeWholeFile(const std::string& fileName, const std::uint8_t* bytes,
                           std::size_t length);

// A file written while its bytes are still being made, as writeWholeFile writes it. A file
// written under a temporary name (a new one, or one replaced whole) takes the bytes that are
// final as they come, in large pieces that go on their way to the disk at once, so that
// little is left to flush when the last bytes are known; any other file (standard output, a
// device, a file written in place) takes them all when the writer finishes. A writer dropped
// unfinished leaves no partial file and the old file as it was.
class FileWriter {
 public:
  // Finds out where `fileName` lands and, for a temporary name, creates it.
  explicit FileWriter(const std::string& fileName);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // `bytes` is the file's image, final up to `length` but for its head, which finish writes
  // once more: what the file has not yet taken of it goes out now, a large piece at a time,
  // where the file takes bytes ahead. The error text (the first failure, from now on
  // returned by every call) names the file.
  std::string writeAhead(const std::uint8_t* bytes, std::size_t length);
  // Writes the rest of bytes[0, length), its first `headLength` bytes once more, flushes the
  // file to the disk and puts it in place.
  std::string finish(const std::uint8_t* bytes, std::size_t length, std::size_t headLength);

 private:
  struct State;
  std::unique_ptr<State> state;
};
