#pragma once
// Turns the structure-aware fuzzers' bytes into the files of one Play run (see fuzz_files.h):
// a song the loader accepts -- header, sample table, loop markers on the samples' chains,
// the stream instrument, macros that call macros, and a command stream of every command with
// operands taken from the bytes, FM stream frames, and at its end the end command or a loop
// jump -- with its companion sample file, and often a per-song settings file and a
// configuration file, and how the player takes them: played as Play plays a song, or
// exported, rendered or measured as the command line does, the song named by its path, by a
// name relative to the current directory or by a long name. A small share of inputs then has
// raw damage done to its files, or settings that the player refuses, or a companion file that
// ends before its samples, or a folder or a link in place of one of its files, so that
// malformed files stay covered, and another share meets a failing system call as it reads or
// writes them, or memory that runs out.
//
// Every input decodes, however short or long: past its last byte every choice is the
// plainest one (see fuzz_choices.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "allocation_faults.h"
#include "fuzz_files.h"
#include "player_runs.h"
#include "synth/display_row.h"
#include "system_call_faults.h"
#include "work_directory.h"

// Whether the raw damage that the input asks for is done.
enum class RawDamage { allowed, none };

struct DecodedSong {
  // The song's header, tables and commands come from the input's bytes; its ending, the
  // companion file's bytes, the damage done to the files, the settings file, the
  // configuration and every choice of the run below, from the input's length.
  FuzzFileContents files;
  // Where each tick of the command stream ends: the offset of its end-of-tick byte from the
  // first command byte. Without damage the driver ends its ticks there, in this order, up to
  // the tick that holds the song's end.
  std::vector<std::size_t> tickEnds;
  // The song ends in a jump back to a place that it goes on from as it did there: after the
  // jump, too, its ticks end at tickEnds.
  bool loopsBack = false;
  // The channels that the run does not hear, as --mute and --solo or the channel buttons
  // leave them; mostly none.
  ChannelSet mutedChannels = 0;
  // The letter case of the names the companion and settings files are written under.
  NameCase nameCase = NameCase::asNamed;
  // How the run names the song's files.
  SongLocation songLocation = SongLocation::fullPath;
  // Now and then one of the files is not a file.
  std::optional<OddFile> oddFile;
  // Mostly none: the files are played as Play plays them. Else one of the command line's
  // commands, with the options its command line may give (the fuzzer sets the tick limit
  // and the player's settings), reporting its progress or not, and where an export writes.
  std::optional<SongCommand> command;
  SongNaming songNaming = SongNaming::songFile;
  ExportOptions commandOptions;
  bool reportsProgress = false;
  OutputPlace output = OutputPlace::newFile;
  // Now and then a command renders for longer, so that an export's file takes pieces of its
  // sound while it is rendered.
  bool rendersLong = false;
  // A system call of the file layer that fails during the run, in a share of the runs.
  std::optional<SystemCallFault> fault;
  // An allocation that fails during the run, as when memory runs out, in a smaller share.
  std::optional<AllocationFault> allocationFault;
};

DecodedSong decodeStructuredSong(std::span<const std::uint8_t> input, RawDamage damage = RawDamage::allowed);

// Whether an input of this length is rather a register score for a pair of FM chips
// (chip_score.h), as a small share of them is.
bool isChipScore(std::size_t inputLength);
// Whether it is rather a register score for the PSG (psg_score.h), as another small share is.
bool isPsgScore(std::size_t inputLength);
