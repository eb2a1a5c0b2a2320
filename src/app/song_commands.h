#pragma once
// The command line's commands beside --export, each run for one song of the batch: what the
// song holds, its channel rows of every tick, and its channels as separate WAV files.

#include <string>

#include "app/command_line.h"
#include "app/song_batch.h"

// --info: prints what the song holds and how long it plays (one JSON object with --json),
// without rendering it.
SongOutcome showSongInfo(const std::string& programName, const std::string& file, const CommandLine& line);

// --timeline: renders the song and writes the 20 channel rows of every rendered tick as JSON.
SongOutcome writeSongTimeline(const std::string& programName, const std::string& file, const CommandLine& line);

// --stems: writes one WAV file per channel that sounds, each the song with only that channel
// heard.
SongOutcome writeSongStems(const std::string& programName, const std::string& file, const CommandLine& line);
