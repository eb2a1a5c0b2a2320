#pragma once
// Where the fuzzers put the files of one input: a private directory, in memory where the
// system has one, removed when the fuzzer exits.

#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_files.h"

// Creates the directory; called once, before the first input.
void createWorkDirectory();

std::filesystem::path workDirectory();

// How a run names the song's files: by their paths in the work directory, by names relative
// to it (the run then takes it as its current directory, as a user who plays a song of the
// folder they are in), or under names of other shapes -- longer than the screen's eight
// letters and than a string keeps without a heap block, of a letter or two, with several
// dots, in UTF-8 or in bytes that are no UTF-8, with the extension in capitals, through `.`,
// `..` and doubled separators, or as long as a file name or a path may be, where the names
// of the output and its partial file are one letter too long, or in a folder of the work
// directory: a short one named relatively, or one whose name outgrows a short string. Some
// names sit at the length a string keeps without a heap block, and the extension may come in
// mixed case.
enum class SongLocation {
  fullPath,
  relativeName,
  longName,
  shortRelativeName,
  throughTheParent,
  dotsAndDoubledSeparators,
  severalDots,
  utf8Name,
  notUtf8Name,
  capitalExtension,
  longestFileName,
  partialNameAtTheLimit,
  nearlyLongestPath,
  inShortFolder,
  inLongFolder,
  atTheShortStringLength,
  mixedCaseExtension,
};
inline constexpr int kSongLocationCount = static_cast<int>(SongLocation::mixedCaseExtension) + 1;

// Names the song's files as `location` does from here on; relativeName makes the work
// directory the current directory, the others give back the one the fuzzer started in.
void locateSong(SongLocation location);

// The song's path without its extension; its settings file is this + ".txt".
std::string songBase();
// The folder that holds the song's files, as a full path.
std::filesystem::path songFolder();
// The song's path: songBase() and its extension, mostly ".zu".
std::string songPath();
std::string configPath();
// Where an export writes the song's WAV file.
std::string wavPath();

// Empties the work directory, then writes each file that the input has: the song, the
// companion file under the name the song gives it, the song's settings file and the
// configuration file, the companion's and the settings file's names in `nameCase`; under the
// name of `odd`'s file stands what it says instead, whether the input has that file or not.
void writeInputFiles(const FuzzFileViews& files, NameCase nameCase = NameCase::asNamed,
                     std::optional<OddFile> odd = std::nullopt);

// The path the last writeInputFiles wrote `file` under; empty when the input has no such file.
std::filesystem::path writtenFile(FuzzFile file);
// Lets go of those paths once the run is over. A run that ends holding more blocks than it
// held at its start is run a second time by libFuzzer, in search of a leak: the paths of a
// run that names its files longer than the run before would cost it that second run.
void forgetInputFiles();

// Makes the work directory hold `place` (after writeInputFiles) and returns its name for
// the export's output. A fuzzer that writes to standard output sends it to /dev/null.
std::string prepareOutput(OutputPlace place);
