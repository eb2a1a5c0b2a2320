// The structure-aware fuzzers' decoder: the songs it makes of random bytes load, and the driver
// plays them tick by tick as the decoder laid them out; between them they reach what random
// bytes alone hardly ever reach -- ADPCM and sample voices, looped samples, rhythm mode, the
// FM stream, macros called from macros, loop jumps and every command. A decoder that broke
// would quietly turn the fuzzers into a no-op.

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/player_config.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "platform/file_system.h"
#include "playback/song_settings.h"
#include "song_assembler/command_table.h"
#include "song_assembler/disassembler.h"
#include "random_fuzz_input.h"
#include "structured_song_decoder.h"
#include "synth/sound_generation.h"
#include "work_directory.h"

namespace {

constexpr std::size_t kLongestFileName = NAME_MAX;
constexpr std::size_t kLongestPath = PATH_MAX - 1;  // its ending zero left out
constexpr int kInputs = 200;
constexpr int kDecodedOnlyInputs = 2000;  // for what is rare and needs no song played
constexpr std::size_t kLongestInput = 2048;
constexpr std::size_t kMostPlayedTicks = 100;

// What some decoded songs must reach.
enum Feature {
  kFourBitAdpcm,
  kTwoBitAdpcm,
  kAdpcmPastTheImage,
  kSampleVoice,
  kLoopedSample,
  kRhythmMode,
  kFmStream,
  kLoopJumpTaken,
  kEndedByEndCommand,
  kEndedByLastLoop,
  kMacroCallsMacro,
  kFeatureCount,
};

constexpr const char* kFeatureNames[kFeatureCount] = {
    "a 4-bit ADPCM voice decodes",
    "a 2-bit ADPCM voice decodes",
    "an ADPCM voice decodes past the companion file's padded image",
    "a sample voice plays",
    "a loop marker turns a sample's end into a jump",
    "rhythm mode",
    "the FM stream runs",
    "a loop jump is taken",
    "the end command ends the song",
    "the last loop jump ends the song",
    "a macro calls a macro",
};

using SongFeatures = std::bitset<kFeatureCount>;

constexpr std::uint8_t kRhythmRegister = 0x0E;
constexpr std::uint8_t kRhythmModeBit = 0x20;
constexpr std::int32_t kTwoBitDecoderState = 0x100;  // in an ADPCM voice's state

std::vector<std::uint8_t> randomInput(std::mt19937& random) { return randomFuzzInput(random, kLongestInput); }

bool chainJumpsAtASampleEnd(const LoadedSong& song) {
  for (int index = 0; index < song.sample_count; ++index) {
    const SampleEntry& sample = song.samples[index];
    const std::size_t firstEnd = sample.first_entry + kChainEntryBytes * std::size_t{sample.block_count};
    if (firstEnd + 1 >= kBlockChainBytes) continue;
    const unsigned entry = song.block_chain[firstEnd] | song.block_chain[firstEnd + 1] << 8;
    if (entry == kChainJump) return true;
  }
  return false;
}

// The first word of every command line of the song's print, and whether one of its macros
// calls another of its macros.
struct PrintedCommands {
  std::set<std::string> mnemonics;
  bool macroCallsMacro = false;
};

PrintedCommands printedCommands(const std::string& song) {
  const Disassembly print = disassemble({reinterpret_cast<const std::uint8_t*>(song.data()), song.size()},
                                        songPath(), workDirectory());
  PrintedCommands printed;
  std::istringstream lines(print.source);
  bool inMacro = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("macro ", 0) == 0) inMacro = true;
    if (line == "end") inMacro = false;
    if (line.rfind("    ", 0) != 0) continue;
    const std::string mnemonic = line.substr(4, line.find(' ', 4) - 4);
    printed.mnemonics.insert(mnemonic);
    // A call names the song's macros m0, m1 and so on, other macro numbers by their number.
    const bool callsAMacro = mnemonic == kCallMnemonic || mnemonic == fixed_command_of_opcode(kCmdMacroByNumber)->mnemonic;
    if (inMacro && callsAMacro && line.compare(4 + mnemonic.size(), 2, " m") == 0) printed.macroCallsMacro = true;
  }
  return printed;
}

class StructuredSongDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psg_build_tables();
    adpcm_build_tables();
    createWorkDirectory();
  }

  void TearDown() override { release(); }

  void release() {
    request(kReleaseRequest, tick_, "");
    releaseScratchBlocks();
  }

  // Loads the files as Play does; returns the first failure.
  std::string load(const FuzzFileContents& files) {
    writeInputFiles(viewsOf(files));
    playerSettings = PlayerSettings{};
    if (std::string error = loadPlayerConfig(configPath()); !error.empty()) return error;
    if (std::string error = checkPlaybackSettings(playerSettings); !error.empty()) return error;
    clearErrorText();
    tick_ = 0;
    request(kLoadRequest, tick_, songPath());
    if (!errorTextIsEmpty()) return std::string(errorText());
    if (std::string error = loadSongSettings(songBase(), sound_driver.song.pcm_voice_count, playerSettings.loopCount);
        !error.empty()) {
      return error;
    }
    sound_driver.values = songRenderValues(playerSettings, songSettings);
    return {};
  }

  // Renders the loaded song tick by tick and notes what it reaches. The first tick is played
  // whole, and every tick that the song goes on from ends where the decoder ended it, the
  // insert queue empty: the decoded ticks in order, then, when the song loops back, the tick
  // it jumps into and those after it again. Else the decoder and the driver read the song
  // differently.
  SongFeatures play(const DecodedSong& decoded) {
    const std::vector<std::size_t>& ends = decoded.tickEnds;
    SongFeatures song;
    song[kLoopedSample] = chainJumpsAtASampleEnd(sound_driver.song);
    std::size_t next = 0;  // the decoded tick that the next tick plays
    for (std::size_t tick = 0; tick < kMostPlayedTicks; ++tick) {
      const bool goesOn = request(1, tick_, "") > 0;
      if (tick == 0) {
        EXPECT_EQ(tick_, 1) << "the song ends in its first tick";
      }
      if (!goesOn) break;
      const std::size_t end = sound_driver.read_pos - sound_driver.song.command_base - 1;
      if (next == ends.size()) {
        // The tick of the song's end: a loop jump goes on into one of the decoded ticks.
        if (!decoded.loopsBack) break;
        next = std::find(ends.begin(), ends.end(), end) - ends.begin();
      }
      if (next == ends.size() || end != ends[next] || sound_driver.insert_queue.count != 0) {
        ADD_FAILURE() << "tick " << tick << " ends at " << end << " with " << sound_driver.insert_queue.count
                      << " bytes queued, not at " << (next < ends.size() ? ends[next] : 0);
        break;
      }
      ++next;
      song |= featuresOfTick();
    }
    song[kEndedByEndCommand] = sound_driver.ending == SongEnding::end_command;
    song[kEndedByLastLoop] = sound_driver.ending == SongEnding::loop_count;
    return song;
  }

  static SongFeatures featuresOfTick() {
    const SoundDriver& driver = sound_driver;
    SongFeatures tick;
    for (int voice = 0; voice < kPcmVoiceCount; ++voice) {
      const unsigned bit = 1u << voice;
      const AdpcmVoice& adpcm = driver.adpcm_voices[voice];
      if ((driver.adpcm_mask & bit) != 0 && adpcm.played > 0 && adpcm.played < kAdpcmStopped) {
        tick[(adpcm.state & kTwoBitDecoderState) != 0 ? kTwoBitAdpcm : kFourBitAdpcm] = true;
        tick[kAdpcmPastTheImage] = tick[kAdpcmPastTheImage] ||
                                   static_cast<std::size_t>(adpcm.data_offset) >= driver.song.sample_image_size;
      }
      if ((driver.adpcm_mask & bit) == 0 && (driver.sample_mask & bit) != 0 && driver.pcm_voices[voice].block_phase > 0) {
        tick[kSampleVoice] = true;
      }
    }
    tick[kRhythmMode] = (driver.fm_regs[kRhythmRegister] & kRhythmModeBit) != 0;
    tick[kFmStream] = driver.fm_stream.stream_channels > 0;
    tick[kLoopJumpTaken] = driver.loop_count > 0;
    return tick;
  }

  int tick_ = 0;
};

TEST_F(StructuredSongDecoderTest, DecodedSongsLoadPlayAndReachEveryFeature) {
  std::mt19937 random(20240611);
  std::array<int, kFeatureCount> reached{};
  std::set<std::string> mnemonics;
  for (int input = 0; input < kInputs; ++input) {
    SCOPED_TRACE("input " + std::to_string(input));
    const DecodedSong decoded = decodeStructuredSong(randomInput(random), RawDamage::none);
    ASSERT_EQ(load(decoded.files), "");
    const PrintedCommands printed = printedCommands(*decoded.files[kSongFile]);
    mnemonics.insert(printed.mnemonics.begin(), printed.mnemonics.end());
    SongFeatures song = play(decoded);
    song[kMacroCallsMacro] = printed.macroCallsMacro;
    for (int feature = 0; feature < kFeatureCount; ++feature) reached[feature] += song[feature];
    release();
    if (HasFailure()) return;
  }
  for (int feature = 0; feature < kFeatureCount; ++feature) EXPECT_GT(reached[feature], 0) << kFeatureNames[feature];

  std::vector<std::string> everyMnemonic = {std::string(kTickMnemonic), std::string(kJumpMnemonic),
                                            std::string(kCallMnemonic), std::string(kStreamMnemonic),
                                            std::string(kFrameMnemonic), std::string(kFmNotesMnemonic),
                                            std::string(kPcmNotesMnemonic), std::string(kBytesMnemonic)};
  for (const FixedCommand& command : fixed_commands()) everyMnemonic.emplace_back(command.mnemonic);
  for (const std::string& mnemonic : everyMnemonic) EXPECT_TRUE(mnemonics.count(mnemonic)) << mnemonic;
}

// Each of the command line's commands, each way of naming the song to them, each output
// place, each name case and each place of the song's files come up, some commands render
// for longer, and Play's run stays the most common.
TEST_F(StructuredSongDecoderTest, InputsReachEveryKindOfRun) {
  std::mt19937 random(11);
  std::set<int> commands;
  std::set<SongNaming> namings;
  std::set<OutputPlace> places;
  std::set<NameCase> nameCases;
  std::set<SongLocation> locations;
  std::set<FuzzFile> oddFiles;
  std::set<FileForm> oddForms;
  int played = 0;
  int renderedLong = 0;
  for (int input = 0; input < kDecodedOnlyInputs; ++input) {
    const DecodedSong decoded = decodeStructuredSong(randomInput(random));
    if (decoded.command) {
      commands.insert(static_cast<int>(*decoded.command));
      namings.insert(decoded.songNaming);
      places.insert(decoded.output);
      renderedLong += decoded.rendersLong;
    } else {
      ++played;
    }
    nameCases.insert(decoded.nameCase);
    locations.insert(decoded.songLocation);
    if (decoded.oddFile) {
      oddFiles.insert(decoded.oddFile->file);
      oddForms.insert(decoded.oddFile->form);
    }
  }
  EXPECT_EQ(commands.size(), std::size_t{kSongCommandCount});
  EXPECT_EQ(namings.size(), std::size_t{kSongNamingCount});
  EXPECT_EQ(places.size(), std::size_t{kOutputPlaceCount});
  EXPECT_EQ(nameCases.size(), std::size_t{kNameCaseCount});
  EXPECT_EQ(locations.size(), std::size_t{kSongLocationCount});
  EXPECT_EQ(oddFiles.size(), std::size_t{kFuzzFileCount});
  EXPECT_EQ(oddForms.size(), std::size_t{kFileFormCount});
  EXPECT_GT(played, kDecodedOnlyInputs / 2);
  EXPECT_GT(renderedLong, 0);
}

// However the song's files are named -- by their paths, relative to the work directory as the
// current directory, or under names and paths of every shape, up to the longest the system
// takes -- a decoded song with samples loads with its companion file and plays; the fuzzer's
// own current directory comes back afterwards. Where the name is at the system's limits, the
// export's partial file is the first name that is too long.
TEST_F(StructuredSongDecoderTest, EachSongLocationLoadsAndPlaysTheSongWithItsSamples) {
  struct Case {
    SongLocation location;
    bool namedInTheWorkDirectory;  // the song's name holds the work directory's path
    bool partialNameTooLong;       // the export's partial file is past a limit of the system
  };
  const Case cases[] = {
      {SongLocation::fullPath, true, false},
      {SongLocation::relativeName, false, false},
      {SongLocation::longName, true, false},
      {SongLocation::shortRelativeName, false, false},
      {SongLocation::throughTheParent, false, false},
      {SongLocation::dotsAndDoubledSeparators, true, false},
      {SongLocation::severalDots, true, false},
      {SongLocation::utf8Name, true, false},
      {SongLocation::notUtf8Name, true, false},
      {SongLocation::capitalExtension, true, false},
      {SongLocation::longestFileName, true, true},
      {SongLocation::partialNameAtTheLimit, true, false},
      {SongLocation::nearlyLongestPath, true, true},
      {SongLocation::inShortFolder, false, false},
      {SongLocation::inLongFolder, true, false},
      {SongLocation::atTheShortStringLength, false, false},
      {SongLocation::mixedCaseExtension, true, false},
  };
  static_assert(std::size(cases) == kSongLocationCount);
  const std::filesystem::path started = std::filesystem::current_path();
  std::mt19937 random(13);
  DecodedSong decoded;
  do {
    decoded = decodeStructuredSong(randomInput(random), RawDamage::none);
  } while (!decoded.files[kCompanionFile] || decoded.files[kCompanionFile]->empty());
  for (const Case& entry : cases) {
    SCOPED_TRACE("song location " + std::to_string(static_cast<int>(entry.location)));
    locateSong(entry.location);
    EXPECT_EQ(songPath().starts_with(workDirectory().string()), entry.namedInTheWorkDirectory);
    const std::string partialFile = wavPath() + ".partial";
    const bool tooLong = std::filesystem::path(partialFile).filename().string().size() > kLongestFileName ||
                         partialFile.size() > kLongestPath;
    EXPECT_EQ(tooLong, entry.partialNameTooLong);
    EXPECT_LE(std::filesystem::path(songPath()).filename().string().size(), kLongestFileName);
    EXPECT_LE(songPath().size(), kLongestPath);
    ASSERT_EQ(load(decoded.files), "");
    EXPECT_TRUE(std::filesystem::equivalent(sound_driver.song.companion_path,
                                            songFolder() / std::filesystem::path(sound_driver.song.companion_path).filename()));
    EXPECT_GT(request(1, tick_, ""), 0);
    release();
    locateSong(SongLocation::fullPath);
    EXPECT_EQ(std::filesystem::current_path(), started);
  }
}

// What stands in place of an input file is what its form says, and the song in any of these
// forms but the chain of links to it is refused as it loads.
TEST_F(StructuredSongDecoderTest, AnOddFileIsWhatItsFormSays) {
  struct Case {
    FileForm form;
    std::filesystem::file_type followed;  // what the name leads to
    bool loads;
  };
  const Case cases[] = {
      {FileForm::folder, std::filesystem::file_type::directory, false},
      {FileForm::linkToDevice, std::filesystem::file_type::character, false},
      {FileForm::linkToNothing, std::filesystem::file_type::not_found, false},
      {FileForm::emptyFile, std::filesystem::file_type::regular, false},
      {FileForm::linkLoop, std::filesystem::file_type::none, false},
      {FileForm::chainOfLinks, std::filesystem::file_type::regular, true},
  };
  static_assert(std::size(cases) == kFileFormCount);
  std::mt19937 random(17);
  const DecodedSong decoded = decodeStructuredSong(randomInput(random), RawDamage::none);
  for (const Case& entry : cases) {
    SCOPED_TRACE("file form " + std::to_string(static_cast<int>(entry.form)));
    writeInputFiles(viewsOf(decoded.files), NameCase::asNamed, OddFile{kSongFile, entry.form});
    std::error_code loop;
    EXPECT_EQ(std::filesystem::status(songPath(), loop).type(), entry.followed);
    clearErrorText();
    request(kLoadRequest, tick_, songPath());
    EXPECT_EQ(errorTextIsEmpty(), entry.loads) << errorText();
    release();
  }
}

// The files that the other name cases write are found by the names the song and the player
// use; two other cases write each file twice.
TEST_F(StructuredSongDecoderTest, FilesWrittenInOtherCasesAreFound) {
  FuzzFileContents files;
  files[kSongFile] = std::string(kCompanionNameOffset, '\0') + "SAMPLES ";
  files[kCompanionFile] = "samples";
  files[kSettingsFile] = "settings";
  for (const auto& [nameCase, filesWritten] : {std::pair{NameCase::swapped, 3}, std::pair{NameCase::twoOtherCases, 5}}) {
    writeInputFiles(viewsOf(files), nameCase);
    const std::string companion = (workDirectory() / ("SAMPLES" + std::string(kCompanionExtension))).string();
    ASSERT_FALSE(std::filesystem::exists(companion));
    EXPECT_TRUE(findFileIgnoringCase(companion));
    ASSERT_FALSE(std::filesystem::exists(songBase() + ".txt"));
    EXPECT_TRUE(findFileIgnoringCase(songBase() + ".txt"));
    const auto entries = std::filesystem::directory_iterator(workDirectory());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), filesWritten);
  }
}

// Of a file written under two names, the input's file -- the one an export into the song's
// own files names -- is the one the player takes, by whichever name it finds first; a
// companion named only by its extension is found under that name itself.
TEST_F(StructuredSongDecoderTest, OfAFileWrittenTwiceTheInputIsTheOneThePlayerTakes) {
  for (const std::string companionName : {"SAMPLES", ""}) {
    SCOPED_TRACE("companion name '" + companionName + "'");
    FuzzFileContents files;
    files[kSongFile] = std::string(kCompanionNameOffset, '\0') + companionName + " ";
    files[kCompanionFile] = "samples";
    files[kSettingsFile] = "settings";
    writeInputFiles(viewsOf(files), NameCase::twoOtherCases);
    const std::string companion = (workDirectory() / (companionName + kCompanionExtension)).string();
    EXPECT_EQ(writtenFile(kCompanionFile).string(), findFileIgnoringCase(companion));
    EXPECT_EQ(writtenFile(kSettingsFile).string(), findFileIgnoringCase(songBase() + ".txt"));
  }
}

// Each place an export may write to is what its name says: the way the player would write
// it, or its refusal; standard output is named as the command line names it.
TEST_F(StructuredSongDecoderTest, EachOutputPlaceIsWhatItsNameSays) {
  struct Case {
    OutputPlace place;
    std::optional<OutputKind> kind;  // none: standard output
  };
  const Case cases[] = {
      {OutputPlace::newFile, OutputKind::created},
      {OutputPlace::existingFile, OutputKind::replaced},
      {OutputPlace::fileWithTwoNames, OutputKind::overwritten},
      {OutputPlace::linkToNewFile, OutputKind::created},
      {OutputPlace::linkToExistingFile, OutputKind::replaced},
      {OutputPlace::linkLoop, OutputKind::refused},
      {OutputPlace::theSong, OutputKind::replaced},
      {OutputPlace::theCompanion, OutputKind::replaced},
      {OutputPlace::theSettings, OutputKind::replaced},
      {OutputPlace::linkToTheSong, OutputKind::replaced},
      {OutputPlace::folder, OutputKind::refused},
      {OutputPlace::insideMissingFolder, OutputKind::created},  // its folder is missing when it is written
      {OutputPlace::nullDevice, OutputKind::stream},
      {OutputPlace::fullDevice, OutputKind::stream},
      {OutputPlace::standardOutput, std::nullopt},
      {OutputPlace::linkToTheCompanion, OutputKind::replaced},
      {OutputPlace::linkToTheSettings, OutputKind::replaced},
      {OutputPlace::chainOfLinksToNewFile, OutputKind::created},
      {OutputPlace::inStickyFolder, OutputKind::replaced},  // its owner and the folder's is the user
  };
  static_assert(std::size(cases) == kOutputPlaceCount);
  FuzzFileContents files;
  files[kSongFile] = std::string(kCompanionNameOffset, '\0') + "SAMPLES ";
  files[kCompanionFile] = "samples";
  files[kSettingsFile] = "settings";
  const std::string ownFiles[] = {songPath(), (workDirectory() / ("SAMPLES" + std::string(kCompanionExtension))).string(),
                                  songBase() + ".txt"};
  for (const Case& entry : cases) {
    SCOPED_TRACE("output place " + std::to_string(static_cast<int>(entry.place)));
    writeInputFiles(viewsOf(files));
    const std::string output = prepareOutput(entry.place);
    if (entry.kind) {
      EXPECT_EQ(resolveOutputTarget(output).kind, *entry.kind);
    } else {
      EXPECT_EQ(output, kStandardOutputName);
    }
    const bool isOwnFile = std::find(std::begin(ownFiles), std::end(ownFiles), output) != std::end(ownFiles);
    EXPECT_EQ(isOwnFile, entry.place == OutputPlace::theSong || entry.place == OutputPlace::theCompanion ||
                             entry.place == OutputPlace::theSettings);
  }
}

// Some damaged inputs carry a setting that the player refuses: a configuration value past
// Play's range, or a key with too few values, in the settings file or the configuration.
TEST_F(StructuredSongDecoderTest, SomeDamagedInputsHoldSettingsThatThePlayerRefuses) {
  std::mt19937 random(5);
  int pastRange = 0;
  int tooFewValues = 0;
  for (int input = 0; input < kDecodedOnlyInputs; ++input) {
    const std::vector<std::uint8_t> bytes = randomInput(random);
    const DecodedSong decoded = decodeStructuredSong(bytes);
    if (decoded.files == decodeStructuredSong(bytes, RawDamage::none).files) continue;
    const std::string error = load(decoded.files);
    release();
    for (const PlaybackSettingRange& range : playbackSettingRanges()) pastRange += error == range.message;
    tooFewValues += error.find(kNotEnoughSettingsMessage) != std::string::npos;
  }
  EXPECT_GT(pastRange, 0);
  EXPECT_GT(tooFewValues, 0);
}

// Raw damage is the exception: most inputs decode to the same files with it as without.
TEST_F(StructuredSongDecoderTest, ASmallShareOfInputsIsDamaged) {
  std::mt19937 random(7);
  int damaged = 0;
  for (int input = 0; input < kInputs; ++input) {
    const std::vector<std::uint8_t> bytes = randomInput(random);
    if (decodeStructuredSong(bytes).files != decodeStructuredSong(bytes, RawDamage::none).files) ++damaged;
  }
  EXPECT_GT(damaged, kInputs / 40);
  EXPECT_LT(damaged, kInputs / 4);
}

// The files' damage, the settings file, the configuration and the muted channels follow the
// input's length, as the rest of the run does: inputs that share their first bytes, as a
// corpus grown from a few seeds does, still come with each of them about as often as meant.
TEST_F(StructuredSongDecoderTest, InputsWithTheSameFirstBytesDifferInWhatSurroundsTheSong) {
  struct Share {
    const char* what;
    bool (*has)(const DecodedSong& damaged, const DecodedSong& undamaged);
    int lowest;  // of kDecodedOnlyInputs
    int highest;
  };
  const Share shares[] = {
      {"damage", [](const DecodedSong& damaged, const DecodedSong& undamaged) { return damaged.files != undamaged.files; },
       kDecodedOnlyInputs / 16, kDecodedOnlyInputs / 5},
      {"a settings file", [](const DecodedSong&, const DecodedSong& song) { return song.files[kSettingsFile].has_value(); },
       kDecodedOnlyInputs / 2, kDecodedOnlyInputs * 9 / 10},
      {"a configuration", [](const DecodedSong&, const DecodedSong& song) { return song.files[kConfigFile].has_value(); },
       kDecodedOnlyInputs / 8, kDecodedOnlyInputs / 3},
      {"muted channels", [](const DecodedSong&, const DecodedSong& song) { return song.mutedChannels != 0; },
       kDecodedOnlyInputs / 8, kDecodedOnlyInputs / 3},
      {"every channel but one muted",
       [](const DecodedSong&, const DecodedSong& song) { return std::popcount(song.mutedChannels) == kDisplayRows - 1; },
       kDecodedOnlyInputs / 16, kDecodedOnlyInputs / 5},
  };
  std::mt19937 random(11);
  const std::vector<std::uint8_t> firstBytes = randomInput(random);
  int counts[std::size(shares)] = {};
  for (int input = 0; input < kDecodedOnlyInputs; ++input) {
    std::vector<std::uint8_t> bytes = firstBytes;
    bytes.resize(kLongestInput + static_cast<std::size_t>(input), 0x5A);
    const DecodedSong damaged = decodeStructuredSong(bytes);
    const DecodedSong undamaged = decodeStructuredSong(bytes, RawDamage::none);
    for (std::size_t share = 0; share < std::size(shares); ++share) counts[share] += shares[share].has(damaged, undamaged);
  }
  for (std::size_t share = 0; share < std::size(shares); ++share) {
    EXPECT_GT(counts[share], shares[share].lowest) << shares[share].what;
    EXPECT_LT(counts[share], shares[share].highest) << shares[share].what;
  }
}

}  // namespace
