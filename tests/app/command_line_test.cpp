#include <gtest/gtest.h>

#include <ostream>

#include "app/command_line.h"

namespace {

TEST(CommandLineTest, ExportWithOverrides) {
  const CommandLine line = parseCommandLine({"--export", "--loop", "3", "--master", "120", "a.zu", "b.ZU"});
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(line.exportSongs);
  EXPECT_EQ(line.files, (std::vector<std::string>{"a.zu", "b.ZU"}));
  EXPECT_EQ(line.loopCount, 3);
  EXPECT_EQ(line.masterVolume, 120);
  EXPECT_FALSE(line.psgVolume.has_value());
}

TEST(CommandLineTest, OutputPathForOneSong) {
  const CommandLine line = parseCommandLine({"--export", "a.zu", "-o", "/tmp/out.wav"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.outputPath, "/tmp/out.wav");
}

struct BadLine {
  std::vector<std::string> arguments;
  const char* expected_error;
};

// Names the case in test listings.
void PrintTo(const BadLine& test, std::ostream* os) { for (const std::string& argument : test.arguments) *os << argument << " "; }

class BadCommandLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLineTest, SaysWhatIsWrong) {
  EXPECT_EQ(parseCommandLine(GetParam().arguments).error, GetParam().expected_error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLineTest,
    ::testing::Values(BadLine{{}, "nothing to do: use --export FILE..."},
                      BadLine{{"--export"}, "--export needs at least one song file"},
                      BadLine{{"--export", "--loop", "x", "a.zu"}, "--loop needs a whole number"},
                      BadLine{{"--export", "a.zu", "--fm"}, "--fm needs a whole number"},
                      BadLine{{"--export", "--frobnicate", "a.zu"}, "unknown option --frobnicate"},
                      BadLine{{"--export", "a.zu", "b.zu", "-o", "x.wav"},
                              "-o chooses the output of a single song; name exactly one file"}));

TEST(CommandLineTest, HelpNeedsNothingElse) { EXPECT_TRUE(parseCommandLine({"--help"}).help); }

}  // namespace
