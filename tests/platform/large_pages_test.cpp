/*
 * Checks preferLargePages against the kernel's own record. Each test maps 8 MiB of anonymous
 * memory, advises part of it, and reads the VmFlags line of the /proc/self/smaps entry that holds
 * a chosen address. Only whole pages inside the stretch may carry the flag, so its ragged ends,
 * and any stretch shorter than a page, must keep their flags.
 */
#include "platform/large_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLargePageSettings = "/sys/kernel/mm/transparent_hugepage";
constexpr const char* kLargePageFlag = " hg";  // in the flags of a mapping advised to use them

// The "VmFlags:" line of the mapping that holds `address`, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only the range line that opens each smaps entry parses as hex, dash, hex; it decides whether
    // the VmFlags line that follows is the one wanted.
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= wanted && wanted < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  // An address that lies in no entry gives an empty string.
  return "";
}

// An anonymous mapping of `length` bytes, unmapped at the end of the test.
class LargePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips the test body too, and TearDown then finds mapping_ still null.
    if (!std::filesystem::exists(kLargePageSettings)) GTEST_SKIP() << "this system has no large pages";
    mapping_ = static_cast<std::uint8_t*>(
        mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping_, MAP_FAILED);
  }
  void TearDown() override {
    if (mapping_ != nullptr && mapping_ != MAP_FAILED) munmap(mapping_, kLength);
  }

  static constexpr std::size_t kLength = 8u << 20;
  const std::size_t page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::uint8_t* mapping_ = nullptr;
};

TEST_F(LargePagesTest, OnlyTheWholePagesOfTheStretchAreAdvised) {
  // With 4096-byte pages the stretch runs from byte 100 to kLength - 100. Its whole pages
  // therefore run from 4096 to kLength - 4096, and the first and last pages are only partly
  // covered.
  preferLargePages(mapping_ + 100, kLength - 200);

  EXPECT_THAT(mappingFlags(mapping_ + page_), HasSubstr(kLargePageFlag));
  EXPECT_THAT(mappingFlags(mapping_ + kLength - page_ - 1), HasSubstr(kLargePageFlag));
  // The pages the stretch only reaches into keep their own advice.
  EXPECT_THAT(mappingFlags(mapping_), Not(HasSubstr(kLargePageFlag)));
  EXPECT_THAT(mappingFlags(mapping_ + kLength - 1), Not(HasSubstr(kLargePageFlag)));

  std::memset(mapping_, 0x5A, kLength);
  EXPECT_EQ(mapping_[kLength / 2], 0x5A);
}

TEST_F(LargePagesTest, AStretchWithinOnePageChangesNothing) {
  // Bytes 1 to page_ - 2 hold no whole page, and a zero length holds none either.
  preferLargePages(mapping_ + 1, page_ - 2);
  preferLargePages(mapping_ + page_, 0);

  EXPECT_THAT(mappingFlags(mapping_), Not(HasSubstr(kLargePageFlag)));
  EXPECT_THAT(mappingFlags(mapping_ + page_), Not(HasSubstr(kLargePageFlag)));
}

}  // namespace
