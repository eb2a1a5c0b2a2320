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
    ::testing::Values(BadLine{{}, "nothing to do: use --export FILE... or --screen FILE --at SECONDS"},
                      BadLine{{"--export"}, "--export needs at least one song file"},
                      BadLine{{"--export", "--loop", "x", "a.zu"}, "--loop needs a whole number"},
                      BadLine{{"--export", "a.zu", "--fm"}, "--fm needs a whole number"},
                      BadLine{{"--export", "--frobnicate", "a.zu"}, "unknown option --frobnicate"},
                      BadLine{{"--export", "a.zu", "b.zu", "-o", "x.wav"},
                              "-o chooses the output of a single song; name exactly one file"},
                      BadLine{{"--screen", "a.zu"}, "--screen needs --at SECONDS"},
                      BadLine{{"--screen", "--at", "1"}, "--screen draws one song; name exactly one file"},
                      BadLine{{"--screen", "a.zu", "b.zu", "--at", "1"}, "--screen draws one song; name exactly one file"},
                      BadLine{{"--screen", "a.zu", "--at", "-1"}, "--at needs a number of seconds"},
                      BadLine{{"--screen", "a.zu", "--at", "1s"}, "--at needs a number of seconds"},
                      BadLine{{"--screen", "a.zu", "--at"}, "--at needs a number of seconds"},
                      BadLine{{"--screen", "a.zu", "--at", "1", "--color", "3"}, "--color needs 0, 1 or 2"},
                      BadLine{{"--export", "--screen", "a.zu", "--at", "1"}, "--export and --screen cannot be combined"},
                      BadLine{{"--export", "a.zu", "--at", "1"}, "--at and --color go with --screen"},
                      BadLine{{"--export", "a.zu", "--color", "1"}, "--at and --color go with --screen"}));

TEST(CommandLineTest, ScreenPictureOfOneSongAtOneMoment) {
  const CommandLine line = parseCommandLine({"--screen", "a.zu", "--at", "12.5", "--color", "2", "-o", "a.png", "--master", "90"});
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(line.screenPicture);
  EXPECT_FALSE(line.exportSongs);
  EXPECT_EQ(line.files, (std::vector<std::string>{"a.zu"}));
  EXPECT_EQ(line.atSeconds, 12.5);
  EXPECT_EQ(line.colorScheme, 2);
  EXPECT_EQ(line.outputPath, "a.png");
  EXPECT_EQ(line.masterVolume, 90);
}

TEST(CommandLineTest, TheSchemeComesFromTheConfigurationWithoutColor) {
  const CommandLine line = parseCommandLine({"--screen", "a.zu", "--at", "0"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.atSeconds, 0.0);
  EXPECT_FALSE(line.colorScheme.has_value());
}

TEST(CommandLineTest, HelpNeedsNothingElse) { EXPECT_TRUE(parseCommandLine({"--help"}).help); }

}  // namespace
