#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/common.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    releaseScratchBlocks();
    fs::remove_all(directory_);
  }
  fs::path directory_;
};

TEST_F(WholeFileTest, ReadsTheDataFollowedByZeroBytes) {
  const fs::path path = directory_ / "data.bin";
  write_test_file(path, std::string("\x01\x02\x03", 3));
  const WholeFile file = readWholeFile(path.string(), 4096);
  ASSERT_EQ(file.error, "");
  ASSERT_EQ(file.length, 3u);
  EXPECT_EQ(file.bytes[0], 1);
  EXPECT_EQ(file.bytes[2], 3);
  for (std::size_t index = 3; index < 3 + 4096; ++index) ASSERT_EQ(file.bytes[index], 0) << index;
  EXPECT_EQ(outstandingScratchBlocks(), 1u);
}

TEST_F(WholeFileTest, ReadsAnEmptyFile) {
  const fs::path path = directory_ / "empty.txt";
  write_test_file(path, std::string());
  const WholeFile file = readWholeFile(path.string(), 0);
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(file.length, 0u);
  EXPECT_NE(file.bytes, nullptr);
}

TEST_F(WholeFileTest, MissingFileNamesThePath) {
  const std::string path = (directory_ / "missing.zu").string();
  EXPECT_EQ(readWholeFile(path, 16).error, path + " : file not found : ファイルが見つかりません");
  EXPECT_EQ(outstandingScratchBlocks(), 0u);
}

TEST_F(WholeFileTest, ADirectoryCannotBeOpened) {
  EXPECT_EQ(readWholeFile(directory_.string(), 16).error,
            directory_.string() + ": file cannot open: Is a directory : ファイルをオープンできません");
}

// Songs made on Windows name their companion and settings files in any letter case.
TEST_F(WholeFileTest, ANameThatDiffersInLetterCaseIsFoundWhenTheExactOneIsMissing) {
  write_test_file(directory_ / "LIGHTHSE.ZUP", std::string("upper"));
  const WholeFile file = readWholeFile((directory_ / "lighthse.zup").string(), 0);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes), file.length), "upper");
  EXPECT_EQ(file.path, (directory_ / "LIGHTHSE.ZUP").string());

  write_test_file(directory_ / "lighthse.zup", std::string("exact"));
  const WholeFile exact = readWholeFile((directory_ / "lighthse.zup").string(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact.bytes), exact.length), "exact");
}

TEST_F(WholeFileTest, WritingReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  const fs::path path = directory_ / "song.wav";
  write_test_file(path, std::string("old contents"));
  const std::string data = "new";
  EXPECT_EQ(writeWholeFile(path.string(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "");
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

TEST_F(WholeFileTest, CreateFailureHasItsMessage) {
  const std::string path = (directory_ / "no-such-directory" / "song.wav").string();
  const std::uint8_t byte = 0;
  EXPECT_EQ(writeWholeFile(path, &byte, 1),
            path + ": could not create file: No such file or directory : ファイルを作成できませんでした");
}

// A disk that fills up part way: the old file survives whole and no partial file is left.
TEST_F(WholeFileTest, WriteFailureKeepsTheOldFileAndRemovesThePartialOne) {
  const fs::path path = directory_ / "song.wav";
  write_test_file(path, std::string("old contents"));
  const std::vector<std::uint8_t> data(1 << 20, 0x55);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string error = writeWholeFile(path.string(), data.data(), data.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(error, path.string() + ": could not write file: File too large : ファイルを書き込めませんでした");
  EXPECT_EQ(read_text(path), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

// Writing through a symbolic link writes the file it leads to and keeps the link.
TEST_F(WholeFileTest, WritingThroughALinkKeepsTheLink) {
  const fs::path target = directory_ / "target.wav";
  const fs::path link = directory_ / "link.wav";
  fs::create_symlink("target.wav", link);
  const std::string data = "first";
  ASSERT_EQ(writeWholeFile(link.string(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(target), "first");
  const std::string again = "second";
  ASSERT_EQ(writeWholeFile(link.string(), reinterpret_cast<const std::uint8_t*>(again.data()), again.size()), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(target), "second");
}

// A device is written straight into, never replaced by a file.
TEST_F(WholeFileTest, ADeviceIsWrittenIntoAndKept) {
  const std::string data = "bytes";
  EXPECT_EQ(writeWholeFile("/dev/null", reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(writeWholeFile("/dev/full", reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
            "/dev/full: could not write file: No space left on device : ファイルを書き込めませんでした");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// ---- A file written while its bytes are made ----

constexpr std::size_t kMebibyte = 1 << 20;
constexpr std::size_t kHeadLength = 44;

// An image of `length` bytes, each telling its place, with a head still to be filled in.
std::vector<std::uint8_t> numbered_image(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  for (std::size_t index = 0; index < length; ++index) image[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
  std::fill_n(image.begin(), kHeadLength, 0);
  return image;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::uintmax_t partial_size(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path.string() + ".partial", error);
  return error ? 0 : size;
}

// The final bytes go out as they come, a large piece at a time; the head is written again at
// the end, and the finished file is the whole image.
TEST_F(WholeFileTest, AWriterTakesFinalBytesAheadAndTheHeadLast) {
  const fs::path path = directory_ / "song.wav";
  write_test_file(path, std::string("old contents"));
  std::vector<std::uint8_t> image = numbered_image(3 * kMebibyte + 123);
  FileWriter writer(path.string());
  ASSERT_EQ(writer.writeAhead(image.data(), kMebibyte / 2), "");
  EXPECT_EQ(partial_size(path), 0u) << "less than a piece waits";
  ASSERT_EQ(writer.writeAhead(image.data(), 2 * kMebibyte + 5), "");
  EXPECT_EQ(partial_size(path), 2 * kMebibyte + 5);
  EXPECT_EQ(read_text(path), "old contents") << "the old file stays until the new one is complete";
  std::fill_n(image.begin(), kHeadLength, 0xAB);
  ASSERT_EQ(writer.finish(image.data(), image.size(), kHeadLength), "");
  EXPECT_EQ(read_text(path), as_text(image));
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

// Dropped unfinished (a silent render that writes nothing, a failure, memory running out), a
// writer leaves the old file as it was and no partial file, whatever the file's kind.
TEST_F(WholeFileTest, AWriterDroppedUnfinishedLeavesTheOldFile) {
  const fs::path replaced = directory_ / "replaced.wav";
  const fs::path linked = directory_ / "linked.wav";
  write_test_file(replaced, std::string("old replaced"));
  write_test_file(linked, std::string("old linked"));
  fs::create_hard_link(linked, directory_ / "other-name.wav");
  const std::vector<std::uint8_t> image = numbered_image(2 * kMebibyte);
  for (const fs::path& path : {replaced, linked}) {
    FileWriter writer(path.string());
    ASSERT_EQ(writer.writeAhead(image.data(), image.size()), "");
  }
  EXPECT_EQ(read_text(replaced), "old replaced");
  EXPECT_EQ(read_text(linked), "old linked");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 3);
}

// A file with other names is written in place, so it takes its bytes only when finished.
TEST_F(WholeFileTest, AFileWrittenInPlaceTakesItsBytesWhenFinished) {
  const fs::path path = directory_ / "song.wav";
  write_test_file(path, std::string("old contents"));
  fs::create_hard_link(path, directory_ / "other-name.wav");
  std::vector<std::uint8_t> image = numbered_image(2 * kMebibyte);
  FileWriter writer(path.string());
  ASSERT_EQ(writer.writeAhead(image.data(), image.size()), "");
  EXPECT_EQ(read_text(path), "old contents");
  std::fill_n(image.begin(), kHeadLength, 0xCD);
  ASSERT_EQ(writer.finish(image.data(), image.size(), kHeadLength), "");
  EXPECT_EQ(read_text(directory_ / "other-name.wav"), as_text(image));
}

// A file that cannot be created says so at once, and at every call after.
TEST_F(WholeFileTest, AWriterThatCannotCreateItsFileSaysSoAtOnce) {
  const std::string path = (directory_ / "no-such-directory" / "song.wav").string();
  const std::string expected = path + ": could not create file: No such file or directory : ファイルを作成できませんでした";
  const std::vector<std::uint8_t> image = numbered_image(kHeadLength);
  FileWriter writer(path);
  EXPECT_EQ(writer.writeAhead(image.data(), 0), expected);
  EXPECT_EQ(writer.finish(image.data(), image.size(), kHeadLength), expected);
}

// Two writes of one file at the same time: the second says so and leaves the first's partial
// file alone, and the first completes its file whole.
TEST_F(WholeFileTest, ASecondWriterOfTheSameFileSaysSoAndLeavesTheFirstAlone) {
  const fs::path path = directory_ / "song.wav";
  const std::vector<std::uint8_t> image = numbered_image(2 * kMebibyte);
  FileWriter first(path.string());
  ASSERT_EQ(first.writeAhead(image.data(), kMebibyte + 1), "");
  {
    FileWriter second(path.string());
    EXPECT_EQ(second.writeAhead(image.data(), image.size()),
              path.string() + ": could not create file: another write of it is under way : ファイルを作成できませんでした");
  }
  EXPECT_EQ(partial_size(path), kMebibyte + 1);
  ASSERT_EQ(first.finish(image.data(), image.size(), kHeadLength), "");
  EXPECT_EQ(read_text(path), as_text(image));
}

// A partial file that no write holds is a leftover of an earlier run, and goes.
TEST_F(WholeFileTest, ALeftoverPartialFileMakesWayForANewWrite) {
  const fs::path path = directory_ / "song.wav";
  write_test_file(path.string() + ".partial", std::string("left over"));
  const std::string data = "new";
  EXPECT_EQ(writeWholeFile(path.string(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "");
  EXPECT_EQ(read_text(path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

}  // namespace
