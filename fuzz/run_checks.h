#pragma once
// What every run of the player must leave behind, failed system calls or not: no file half
// written under its temporary name (NAME.partial) anywhere in the work directory, no failure
// told with the reason "Success", an export whose output could not be written, flushed or
// renamed must fail, naming its output as it was given, and an export into one of the song's
// own files -- the song, its companion or its settings file -- by its name or a link, must
// leave that file as it was. When memory ran out, the file that
// was there as the output must be as it was, or the whole WAV file that the export wrote.

#include <optional>
#include <string>

#include "player_runs.h"
#include "system_call_faults.h"

// An input file and its bytes before the run.
struct InputBefore {
  std::string path;
  std::string bytes;
};

struct FinishedRun {
  std::optional<SongCommand> command;  // none: Play
  std::string output;                  // where an export wrote, as it was named
  std::string failure;                 // what the run reported; empty when it went through
  std::optional<InjectedFault> fault;  // the system call that failed on purpose, if one did
  std::optional<InputBefore> input;     // the input file that the export's output names, if any
  bool outOfMemory = false;             // an allocation failed and ended the run
  std::optional<std::string> outputBefore;  // what the output held before, when it was a regular file
  // An export whose frames were all silence wrote no file, as its options asked: the partial
  // file it had begun was dropped, and nothing that failed on the way lost an output.
  bool silenceLeftUnwritten = false;
};

// The bytes of the regular file at `path` (through links); none for anything else.
std::optional<std::string> regularFileContents(const std::string& path);

// What the run did wrong; empty when it behaved.
std::string misbehaviourOf(const FinishedRun& run);
