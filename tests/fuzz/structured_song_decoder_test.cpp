// The structure-aware fuzzers' decoder: the songs it makes of random bytes load and play, and
// between them they reach what random bytes alone hardly ever reach -- ADPCM and sample
// voices, looped samples, rhythm mode, the FM stream, macros called from macros, loop jumps
// and every command. A decoder that broke would quietly turn the fuzzers into a no-op.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/player_config.h"
#include "common/common.h"
#include "driver/sound_driver.h"
#include "playback/song_settings.h"
#include "song_assembler/command_table.h"
#include "song_assembler/disassembler.h"
#include "structured_song_decoder.h"
#include "synth/sound_generation.h"
#include "work_directory.h"

namespace {

constexpr int kInputs = 200;
constexpr std::size_t kLongestInput = 2048;
constexpr int kMostPlayedTicks = 100;

// What some decoded songs must reach, by name.
constexpr const char* kFeatures[] = {
    "a 4-bit ADPCM voice decodes",
    "a 2-bit ADPCM voice decodes",
    "a sample voice plays",
    "a loop marker turns a sample's end into a jump",
    "rhythm mode",
    "the FM stream runs",
    "a loop jump is taken",
    "the end command ends the song",
    "the last loop jump ends the song",
    "a macro calls a macro",
};

std::vector<std::uint8_t> randomInput(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(1, kLongestInput);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> input(length(random));
  for (std::uint8_t& value : input) value = static_cast<std::uint8_t>(byte(random));
  return input;
}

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
// calls another.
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
    if (inMacro && (mnemonic == kCallMnemonic || mnemonic == fixed_command_of_opcode(kCmdMacroByNumber)->mnemonic)) {
      printed.macroCallsMacro = true;
    }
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

  // Renders the loaded song tick by tick and notes what it reaches.
  void playAndNote(std::map<std::string, int>& reached) {
    std::set<std::string> song;
    if (chainJumpsAtASampleEnd(sound_driver.song)) song.insert("a loop marker turns a sample's end into a jump");
    for (int ticks = 0; ticks < kMostPlayedTicks; ++ticks) {
      if (request(1, tick_, "") == 0) break;
      noteTick(song);
    }
    if (sound_driver.ending == SongEnding::end_command) song.insert("the end command ends the song");
    if (sound_driver.ending == SongEnding::loop_count) song.insert("the last loop jump ends the song");
    for (const std::string& feature : song) ++reached[feature];
  }

  static void noteTick(std::set<std::string>& song) {
    const SoundDriver& driver = sound_driver;
    for (int voice = 0; voice < kPcmVoiceCount; ++voice) {
      const unsigned bit = 1u << voice;
      const AdpcmVoice& adpcm = driver.adpcm_voices[voice];
      if ((driver.adpcm_mask & bit) != 0 && adpcm.played > 0 && adpcm.played < kAdpcmStopped) {
        song.insert((adpcm.state & 0x100) != 0 ? "a 2-bit ADPCM voice decodes" : "a 4-bit ADPCM voice decodes");
      }
      if ((driver.adpcm_mask & bit) == 0 && (driver.sample_mask & bit) != 0 && driver.pcm_voices[voice].block_phase > 0) {
        song.insert("a sample voice plays");
      }
    }
    if ((driver.fm_regs[0x0E] & 0x20) != 0) song.insert("rhythm mode");
    if (driver.fm_stream.stream_channels > 0) song.insert("the FM stream runs");
    if (driver.loop_count > 0) song.insert("a loop jump is taken");
  }

  int tick_ = 0;
};

TEST_F(StructuredSongDecoderTest, DecodedSongsLoadPlayAndReachEveryFeature) {
  std::mt19937 random(20240611);
  std::map<std::string, int> reached;
  std::set<std::string> mnemonics;
  for (int input = 0; input < kInputs; ++input) {
    const FuzzFileContents files = decodeStructuredSong(randomInput(random), RawDamage::none);
    ASSERT_EQ(load(files), "") << "input " << input;
    const PrintedCommands printed = printedCommands(*files[kSongFile]);
    mnemonics.insert(printed.mnemonics.begin(), printed.mnemonics.end());
    if (printed.macroCallsMacro) ++reached["a macro calls a macro"];
    request(1, tick_, "");
    ASSERT_EQ(tick_, 1) << "input " << input << ": the song ends in its first tick";
    playAndNote(reached);
    release();
  }
  for (const char* feature : kFeatures) EXPECT_GT(reached[feature], 0) << feature;

  std::vector<std::string> everyMnemonic = {std::string(kTickMnemonic), std::string(kJumpMnemonic),
                                            std::string(kCallMnemonic), std::string(kStreamMnemonic),
                                            std::string(kFrameMnemonic), std::string(kFmNotesMnemonic),
                                            std::string(kPcmNotesMnemonic), std::string(kBytesMnemonic)};
  for (const FixedCommand& command : fixed_commands()) everyMnemonic.emplace_back(command.mnemonic);
  for (const std::string& mnemonic : everyMnemonic) EXPECT_TRUE(mnemonics.count(mnemonic)) << mnemonic;
}

// Raw damage is the exception: most inputs decode to the same files with it as without.
TEST_F(StructuredSongDecoderTest, ASmallShareOfInputsIsDamaged) {
  std::mt19937 random(7);
  int damaged = 0;
  for (int input = 0; input < kInputs; ++input) {
    const std::vector<std::uint8_t> bytes = randomInput(random);
    if (decodeStructuredSong(bytes) != decodeStructuredSong(bytes, RawDamage::none)) ++damaged;
  }
  EXPECT_GT(damaged, kInputs / 40);
  EXPECT_LT(damaged, kInputs / 4);
}

}  // namespace
