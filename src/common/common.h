#pragma once
// Helpers shared by every subsystem: the one message buffer through which failures travel,
// the scratch memory that holds file images, and whole-file reading and writing.
//
// Failures are message texts: an empty text is success. Messages are bilingual, Japanese and
// English joined by " : ".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- errorText: the 4096-byte message buffer of the current Play run ----

inline constexpr std::size_t kErrorTextCapacity = 4096;

void clearErrorText();
// Stores the message, cut to the buffer's capacity (at a character boundary).
void setErrorText(std::string_view message);
std::string_view errorText();
bool errorTextIsEmpty();

// ---- ScratchBlocks: file images, released all together ----

inline constexpr std::size_t kMaxScratchBlocks = 256;

// Takes a zero-filled block of `bytes` bytes (at least 1) and records it; returns nullptr when
// the memory cannot be had or the record list is full.
std::uint8_t* takeScratchBlock(std::size_t bytes);
// Releases every recorded block, newest first.
void releaseScratchBlocks();
std::size_t outstandingScratchBlocks();

// ---- Whole-file reading and writing ----

inline constexpr std::string_view kFileNotFoundSuffix = " : file not found : ファイルが見つかりません";
inline constexpr std::string_view kFileCannotOpenMessage = "file cannot open : ファイルをオープンできません";
inline constexpr std::string_view kMemoryErrorMessage = "memory error : メモリを確保できませんでした";
inline constexpr std::string_view kReadErrorMessage = "読込エラー";
inline constexpr std::string_view kCannotCreateFileMessage =
    "could not create file : ファイルを作成できませんでした";
inline constexpr std::string_view kCannotWriteFileMessage =
    "could not write file : ファイルを書き込めませんでした";

struct WholeFile {
  std::uint8_t* bytes = nullptr;  // a ScratchBlocks block: the data, then the extra zero bytes
  std::size_t length = 0;         // the data length, without the extra bytes
  std::string error;              // empty on success
};

// Reads the whole file into a scratch block followed by `extraBytes` zero bytes.
WholeFile readWholeFile(const std::string& fileName, std::size_t extraBytes);

// Writes the bytes as the file, replacing an existing one only once the new one is complete:
// the data goes to a temporary file beside it that is then renamed over it. On failure the
// old file (if any) is untouched and no partial file is left behind.
std::string writeWholeFile(const std::string& fileName, const std::uint8_t* bytes,
                           std::size_t length);
