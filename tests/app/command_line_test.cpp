/*
 * Tests parseCommandLine, which turns the program name and an argument list into a CommandLine of
 * flags, optional overrides, song files and an error string. It also tests opensDesktopPlayer and
 * parseMoment. Every case goes through a small parse helper that fixes the program name. Good
 * lines must leave error empty and fill the fields. A parameterised suite lists bad lines with the
 * exact message each must produce, and another feeds texts to parseMoment and expects either
 * seconds or no value.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "app/command_line.h"

namespace {

// The program name is passed in so that the help and version texts can begin with it.
CommandLine parse(const std::vector<std::string>& arguments) { return parseCommandLine("zuwin-stereo", arguments); }

TEST(CommandLineTest, ExportWithOverrides) {
  // Mixes both option forms, "--loop 3" and "--master=120", and puts the files after the options;
  // "--fade=0" must give a real zero, not leave the override unset.
  const CommandLine line = parse({"--export", "--loop", "3", "--master=120", "--fade-start", "55", "--fade=0", "a.zu", "b.ZU"});
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(line.exportSongs);
  EXPECT_EQ(line.files, (std::vector<std::string>{"a.zu", "b.ZU"}));
  EXPECT_EQ(line.loopCount, 3);
  EXPECT_EQ(line.masterVolume, 120);
  EXPECT_EQ(line.fadeStartSeconds, 55);
  EXPECT_EQ(line.fadeSeconds, 0);
  // An option that never appears stays empty, so the later stages can tell a missing override
  // apart from one given as zero.
  EXPECT_FALSE(line.psgVolume.has_value());
}

// With neither --export nor --screen, even an empty line opens the player window.
TEST(CommandLineTest, WithoutExportOrScreenTheWindowOpens) {
  const CommandLine empty = parse({});
  EXPECT_EQ(empty.error, "");
  EXPECT_TRUE(opensDesktopPlayer(empty));
  // --play, --quit-at-end and --loop go with the window; the files keep the order they were given
  // in (b before a), with no sorting.
  const CommandLine line = parse({"--play", "--quit-at-end", "--loop=0", "b.zu", "a.zu"});
  EXPECT_EQ(line.error, "");
  EXPECT_TRUE(opensDesktopPlayer(line));
  EXPECT_TRUE(line.playAtStart);
  EXPECT_TRUE(line.quitAtEnd);
  EXPECT_EQ(line.files, (std::vector<std::string>{"b.zu", "a.zu"}));
}

TEST(CommandLineTest, DoubleDashEndsTheOptions) {
  // After "--", words that start with dashes are song names; --loop stays unset because
  // "--loop.zu" is a file here, not the option.
  const CommandLine line = parse({"--export", "--", "--loop.zu", "-o.zu"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.files, (std::vector<std::string>{"--loop.zu", "-o.zu"}));
  EXPECT_FALSE(line.loopCount.has_value());
}

TEST(CommandLineTest, OutputPathForOneSongOrAFolderForMany) {
  // -o names one output file when one song is given, a folder ending in "/" when several are, and
  // "-" means standard output.
  EXPECT_EQ(parse({"--export", "a.zu", "-o", "/tmp/out.wav"}).outputPath, "/tmp/out.wav");
  EXPECT_EQ(parse({"--export", "a.zu", "b.zu", "-o", "out/"}).error, "");
  EXPECT_EQ(parse({"--export", "a.zu", "--output=-"}).outputPath, "-");
}

TEST(CommandLineTest, HelpAndVersionNeedNothingElse) {
  const CommandLine help = parse({"--help"});
  EXPECT_TRUE(help.help);
  // The help text holds a usage line for --export, indented to line up under the first usage line.
  EXPECT_NE(help.helpText.find("       zuwin-stereo --export"), std::string::npos);
  const CommandLine version = parse({"--version"});
  EXPECT_TRUE(version.version);
  // --version gives just the program name, a space, ZUWIN_VERSION and a newline.
  EXPECT_EQ(version.helpText, std::string("zuwin-stereo ") + ZUWIN_VERSION + "\n");
}

// One bad line: the arguments to parse and the full error text that parseCommandLine must return
// for them.
struct BadLine {
  std::vector<std::string> arguments;
  const char* expected_error;
};

// Names the case in test listings.
void PrintTo(const BadLine& test, std::ostream* os) { for (const std::string& argument : test.arguments) *os << argument << " "; }

// Each BadLine runs as its own case and is named by its arguments through PrintTo.
class BadCommandLineTest : public ::testing::TestWithParam<BadLine> {};

// The message is compared in full, so rewording any error breaks its case here.
TEST_P(BadCommandLineTest, SaysWhatIsWrong) { EXPECT_EQ(parse(GetParam().arguments).error, GetParam().expected_error); }

// Ranges in the cases: --loop 0 to 20, --master 0 to 500, --color 0 to 2, --jobs 0 to 1024, and
// the fade options 0 to 2147483647. A value past 32 bits, a fraction, a negative number or an
// empty channel list is rejected with the text that was given. Where one line breaks two rules,
// the case fixes which message wins, e.g. "--screen --at 1" with no file reports the file count.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLineTest,
    ::testing::Values(BadLine{{"a.zu", "-o", "x.wav"}, "-o, --at, --color, --fade-start and --fade go with --export or --screen"},
                      BadLine{{"--export", "--play", "a.zu"},
                              "--play and --quit-at-end go with the player window, not with --export or --screen"},
                      BadLine{{"--export"}, "--export needs at least one song file"},
                      BadLine{{"--export", "--loop", "x", "a.zu"}, "--loop: needs a whole number from 0 to 20, not \"x\""},
                      BadLine{{"--export", "--loop=21", "a.zu"}, "--loop: needs a whole number from 0 to 20, not \"21\""},
                      BadLine{{"--export", "--master", "600", "a.zu"}, "--master: needs a whole number from 0 to 500, not \"600\""},
                      BadLine{{"--export", "--fade", "1.5", "a.zu"}, "--fade: needs a whole number from 0 to 2147483647, not \"1.5\""},
                      BadLine{{"--export", "--fade-start", "99999999999", "a.zu"},
                              "--fade-start: needs a whole number from 0 to 2147483647, not \"99999999999\""},
                      BadLine{{"--export", "a.zu", "--fm"}, "--fm: 1 required N missing"},
                      BadLine{{"--export", "--frobnicate", "a.zu"}, "The following argument was not expected: --frobnicate"},
                      BadLine{{"--export", "a.zu", "b.zu", "-o", "x.wav"},
                              "-o names one file; name exactly one song, or give a folder (\"-o DIR/\") for several"},
                      BadLine{{"--screen", "a.zu"}, "--screen needs --at SECONDS"},
                      BadLine{{"--screen", "--at", "1"}, "--screen draws one song; name exactly one file"},
                      BadLine{{"--screen", "a.zu", "b.zu", "--at", "1"}, "--screen draws one song; name exactly one file"},
                      BadLine{{"--screen", "a.zu", "--at", "1s"}, "--at: not a moment of a song (seconds, or m:ss): 1s"},
                      BadLine{{"--screen", "a.zu", "--at", "inf"}, "--at: not a moment of a song (seconds, or m:ss): inf"},
                      BadLine{{"--screen", "a.zu", "--at", "1", "--color", "3"}, "--color: needs a whole number from 0 to 2, not \"3\""},
                      BadLine{{"--screen", "a.zu", "--at", "1", "-o", "-"}, "--screen writes its picture to a file, not to standard output"},
                      BadLine{{"--export", "--screen", "a.zu", "--at", "1"}, "--export and --screen cannot be combined"},
                      BadLine{{"--export", "a.zu", "--at", "1"}, "--at and --color go with --screen"},
                      BadLine{{"--export", "a.zu", "--color", "1"}, "--at and --color go with --screen"},
                      BadLine{{"--info", "--stems", "a.zu"}, "--export, --screen, --info, --timeline and --stems cannot be combined"},
                      BadLine{{"--info"}, "--info needs at least one song file"},
                      BadLine{{"--timeline"}, "--timeline needs at least one song file"},
                      BadLine{{"--stems"}, "--stems needs at least one song file"},
                      BadLine{{"--export", "--json", "a.zu"}, "--json goes with --info"},
                      BadLine{{"--info", "-o", "x", "a.zu"}, "--info prints to standard output; -o does not go with it"},
                      BadLine{{"--info", "--solo", "fm1", "a.zu"},
                              "--mute and --solo go with --export, --screen, --stems or the player window"},
                      BadLine{{"--stems", "-o", "x.wav", "a.zu"}, "--stems writes a file per channel; -o names their folder (\"-o DIR/\")"},
                      BadLine{{"--screen", "a.zu", "--at", "1", "-j", "2"}, "--jobs goes with --export, --stems, --timeline or --info"},
                      BadLine{{"a.zu", "--jobs", "2"}, "--jobs goes with --export, --stems, --timeline or --info"},
                      BadLine{{"--export", "-j", "-1", "a.zu"}, "--jobs: needs a whole number from 0 to 1024, not \"-1\""},
                      BadLine{{"--export", "--mute", "fm10", "a.zu"},
                              "--mute: needs channels psg-a..psg-c, fm1..fm9, pcm1..pcm8, separated by commas, not \"fm10\""},
                      BadLine{{"--export", "--solo", "", "a.zu"},
                              "--solo: needs channels psg-a..psg-c, fm1..fm9, pcm1..pcm8, separated by commas, not \"\""}));

// Each --mute or --solo takes one list; a name after it is a song again.
TEST(CommandLineTest, MuteAndSoloTakeOneListEachAndAddUp) {
  // The second --mute comes after a song name, which shows that each --mute takes exactly one
  // list.
  const CommandLine line = parse({"--export", "--mute", "fm1,psg-a", "a.zu", "--mute", "pcm8", "--solo=fm2", "b.zu"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.files, (std::vector<std::string>{"a.zu", "b.zu"}));
  // Channel bits run psg-a..psg-c as 0 to 2, fm1..fm9 as 3 to 11 and pcm1..pcm8 as 12 to 19, so
  // fm1 is bit 3 and pcm8 is bit 19; the two --mute lists OR together.
  EXPECT_EQ(line.mutedChannels, (1u << 3) | (1u << 0) | (1u << 19));
  // The solo mask is kept apart from the mute mask; fm2 is bit 4.
  EXPECT_EQ(line.soloedChannels, 1u << 4);
}

TEST(CommandLineTest, SongToolsAndJobs) {
  // -j 0 is inside the accepted range of 0 to 1024.
  const CommandLine info = parse({"--info", "--json", "-j", "0", "a.zu", "b.zu"});
  EXPECT_EQ(info.error, "");
  EXPECT_TRUE(info.showInfo && info.infoAsJson);
  EXPECT_EQ(info.jobs, 0);
  // Any song tool (--info here) keeps the player window closed.
  EXPECT_FALSE(opensDesktopPlayer(info));
  EXPECT_EQ(parse({"--timeline", "a.zu", "-o", "-"}).error, "");
  EXPECT_EQ(parse({"--stems", "a.zu", "b.zu", "-o", "stems/"}).error, "");
  // --mute with no mode is allowed, because it goes with the player window.
  EXPECT_EQ(parse({"--mute", "fm1", "a.zu"}).error, "");
}

TEST(CommandLineTest, ScreenPictureOfOneSongAtOneMoment) {
  // Options may follow the file; --master applies to --screen as well as to --export.
  const CommandLine line = parse({"--screen", "a.zu", "--at", "12.5", "--color", "2", "-o", "a.png", "--master", "90"});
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
  // "--at 0" must read as a real moment of zero seconds, not as a missing --at.
  const CommandLine line = parse({"--screen", "a.zu", "--at", "0"});
  EXPECT_EQ(line.error, "");
  EXPECT_EQ(line.atSeconds, 0.0);
  // Without --color the scheme stays unset, so the one from the configuration is used.
  EXPECT_FALSE(line.colorScheme.has_value());
}

// A text for parseMoment, with the seconds it must give; nullopt means the text must be rejected.
struct MomentCase {
  const char* text;
  std::optional<double> seconds;
};

void PrintTo(const MomentCase& test, std::ostream* os) { *os << '"' << test.text << '"'; }

class MomentTest : public ::testing::TestWithParam<MomentCase> {};

// EXPECT_EQ on optional<double> checks both presence and exact value, e.g. "1:02.5" must give
// 62.5.
TEST_P(MomentTest, ReadsSecondsOrMinutesAndSeconds) { EXPECT_EQ(parseMoment(GetParam().text), GetParam().seconds); }

// m:ss takes whole minutes, exactly two digits of seconds below 60 and only one colon. Plain
// seconds accept no sign, exponent, inf or nan, and an empty text or a number too long to use is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, MomentTest,
    ::testing::Values(MomentCase{"0", 0.0}, MomentCase{"42.5", 42.5}, MomentCase{"75", 75.0}, MomentCase{"1:15", 75.0},
                      MomentCase{"1:02.5", 62.5}, MomentCase{"0:59.9", 59.9}, MomentCase{"20:00", 1200.0},
                      MomentCase{"1:5", std::nullopt}, MomentCase{"1:60", std::nullopt}, MomentCase{"1:2:03", std::nullopt},
                      MomentCase{":30", std::nullopt}, MomentCase{"1.5:00", std::nullopt}, MomentCase{"-1", std::nullopt},
                      MomentCase{"inf", std::nullopt}, MomentCase{"nan", std::nullopt}, MomentCase{"1e3", std::nullopt},
                      MomentCase{"", std::nullopt},
                      MomentCase{"99999999999999999999999999999999999999999999999999999999999999", std::nullopt}));

}  // namespace
