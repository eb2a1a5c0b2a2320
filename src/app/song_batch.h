#pragma once
// A command run over every song of the command line, one song after another or several at a
// time in worker processes, with the same files, messages and exit status either way.

#include <functional>
#include <string>

#include "app/command_line.h"
#include "playback/song_export.h"

enum class SongOutcome { done, failed, skipped };

// One song's work: prints what it has to say and tells how it went.
using SongJob = std::function<SongOutcome(const std::string& file)>;

// Runs `job` for each file of the command line, up to line.jobs songs at a time (0: one per
// processor), and with more than one song prints the count of songs done, failed and skipped,
// the done ones called `doneWord` ("3 exported, 1 failed"); an empty doneWord prints no count.
// Returns the exit status: 0 when every song was done, else 1.
int runSongBatch(const CommandLine& line, const SongJob& job, const std::string& doneWord);

// The options a song command renders `file` with: the player's settings and the command
// line's overrides, and when `progressLabel` is not empty a progress bar on standard error,
// labelled with it.
ExportOptions songRenderOptions(const CommandLine& line, const std::string& progressLabel);

// True when an output goes to standard output; nothing but that output may then go there.
bool writesToStandardOutput(const std::string& outputPath);
