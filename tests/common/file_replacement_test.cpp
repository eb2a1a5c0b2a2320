// What writing a file keeps of the file it replaces: its mode, its owner and group, and its
// other names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/common.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr std::string_view kNewContent = "new";

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string write_new_content(const fs::path& path) {
  return writeWholeFile(path.string(), reinterpret_cast<const std::uint8_t*>(kNewContent.data()), kNewContent.size());
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

std::ptrdiff_t entries_in(const fs::path& directory) {
  return std::distance(fs::directory_iterator(directory), fs::directory_iterator());
}

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(directory_); }

  // An existing file with old content and the given mode, whatever the umask.
  fs::path old_file(const std::string& name, fs::perms mode) {
    const fs::path path = directory_ / name;
    write_test_file(path, std::string("old contents"));
    fs::permissions(path, mode);
    return path;
  }

  fs::path directory_;
};

class ReplacedFileModeTest : public FileReplacementTest, public ::testing::WithParamInterface<fs::perms> {};

TEST_P(ReplacedFileModeTest, TheNewFileKeepsTheModeOfTheOldOne) {
  const fs::path path = old_file("song.wav", GetParam());
  ASSERT_EQ(write_new_content(path), "");
  EXPECT_EQ(read_text(path), kNewContent);
  EXPECT_EQ(fs::status(path).permissions(), GetParam());
  EXPECT_EQ(entries_in(directory_), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacedFileModeTest,
                         ::testing::Values(fs::perms(0600), fs::perms(0640), fs::perms(0604), fs::perms(0755)));

// The replacement is made private to its user only until it takes the old file's mode; a
// file made anew gets the mode any new file gets.
TEST_F(FileReplacementTest, ANewFileGetsTheUsualModeLessTheUmask) {
  const mode_t previous_mask = umask(027);
  const std::string error = write_new_content(directory_ / "song.wav");
  umask(previous_mask);
  ASSERT_EQ(error, "");
  EXPECT_EQ(fs::status(directory_ / "song.wav").permissions(), fs::perms(0640));
}

TEST_F(FileReplacementTest, TheNewFileKeepsTheOwnerAndGroupOfTheOldOne) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser may make a file that another user owns";
  const fs::path path = old_file("song.wav", fs::perms(0640));
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(write_new_content(path), "");
  const struct stat status = status_of(path);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read_text(path), kNewContent);
}

// A file with several names stays one file: every name shows the new content.
TEST_F(FileReplacementTest, AFileWithOtherNamesIsWrittenInPlace) {
  const fs::path path = old_file("song.wav", fs::perms(0664));
  const fs::path other_name = directory_ / "kept.wav";
  fs::create_hard_link(path, other_name);
  const ino_t inode = status_of(path).st_ino;
  ASSERT_EQ(write_new_content(path), "");
  EXPECT_EQ(status_of(path).st_ino, inode);
  EXPECT_EQ(fs::hard_link_count(path), 2u);
  EXPECT_EQ(read_text(other_name), kNewContent);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0664));
  EXPECT_EQ(entries_in(directory_), 2);
}

}  // namespace
