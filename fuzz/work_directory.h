#pragma once
// Where the fuzzers put the files of one input: a private directory, in memory where the
// system has one, removed when the fuzzer exits.

#include <filesystem>
#include <string>

#include "fuzz_files.h"

// Creates the directory; called once, before the first input.
void createWorkDirectory();

std::filesystem::path workDirectory();

// The song's path without its extension; its settings file is this + ".txt".
std::string songBase();
std::string songPath();
std::string configPath();
// Where an export writes the song's WAV file.
std::string wavPath();

// Empties the work directory, then writes each file that the input has: the song, the
// companion file under the name the song gives it, the song's settings file and the
// configuration file, the companion's and the settings file's names in `nameCase`.
void writeInputFiles(const FuzzFileViews& files, NameCase nameCase = NameCase::asNamed);

// Makes the work directory hold `place` (after writeInputFiles) and returns its name for
// the export's output. A fuzzer that writes to standard output sends it to /dev/null.
std::string prepareOutput(OutputPlace place);
