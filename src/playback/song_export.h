#pragma once
// Rendering whole songs into the output image and exporting them as WAV files, the way
// Play does for each song, without a sound device.

#include <functional>
#include <optional>
#include <string>

#include "driver/sound_driver.h"
#include "playback/playback_settings.h"
#include "playback/song_settings.h"

// The song's base name for a given file name: a name ending in ".zu" (any case), ".wav" or
// ".txt" selects the song of that base name; any other name selects nothing.
std::optional<std::string> songBaseName(const std::string& fileName);

// The song file a name selects: a ".zu" name (any case) as it is, else the song of its base
// name. Only for names that songBaseName accepts.
std::string songFileFor(const std::string& fileName);

// Called after each render step with the ticks rendered so far and the ticks the song will
// have rendered at its end.
using RenderProgress = std::function<void(int ticks, int songTicks)>;

// How many ticks each render step asks for: 0 sizes each step from the time the last tick
// took, as the playback timer does; any other value renders that many ticks a step.
struct ExportOptions {
  int ticksPerStep = 0;
  int tickLimit = 0;  // rendering stops after this many ticks; 0: at the song's end
  SongSettingOverrides overrides;  // win over the song's settings file
  PlaybackSettings playbackSettings;  // the player's volumes and default loop count
  RenderProgress progress;
  bool skipSilentOutput = false;  // a render whose frames are all zero writes no file
};

// What the last exportSong or renderSong call learnt of its song.
struct SongReport {
  std::string songPath;       // the song file as found (its letter case may differ)
  bool headerRead = false;    // the fields from here to missingSampleBlocks hold the header's
  std::int32_t formatVersion = 0;
  std::int32_t pcmVoiceCount = 0;
  std::int32_t sampleCount = 0;
  std::string title;          // Shift_JIS
  std::string companionPath;  // empty when the song has no samples
  bool companionFound = false;
  std::string settingsPath;   // the song's settings file as found; empty when it has none
  int missingSampleBlocks = 0;
  int songTicks = 0;      // the ticks the song renders to its end, found by interpreting it alone
  SongEnding ending = SongEnding::playing;  // how it ends
  int renderedTicks = 0;  // the ticks rendered (fewer than songTicks with a tick limit)
  SongSettings settings{};  // as used, overrides applied
  bool silent = false;      // every rendered frame is zero
};

const SongReport& lastSongReport();

// Loads the song file (its name ends in ".zu", any case) with the settings of its base name
// + ".txt", renders it to its end and writes the
// image as `wavPath` (kStandardOutputName: standard output). An output that is the song, its
// companion file or its settings file is refused before anything is rendered. Returns the
// error text (empty on success); the driver and the scratch memory are released in every case.
std::string exportSong(const std::string& songFile, const std::string& wavPath, const ExportOptions& options);

// Loads the song file with its settings and finds its length by interpreting it alone, without
// rendering. lastSongReport() tells what was found, as far as the load got when it fails.
// Returns the error text (empty on success); the driver and the scratch memory are released.
std::string measureSong(const std::string& songFile, const ExportOptions& options);

// Loads the song file with its settings and renders it as exportSong does, but
// only up to options.tickLimit ticks when that is set. The output image, the driver's display
// frames and the text screen keep what the song left there. Returns the error text (empty on
// success); the driver and the scratch memory are released in every case.
std::string renderSong(const std::string& songFile, const ExportOptions& options);

// Loads the song file into the driver as Play does, drawing on the text screen as it goes: the
// screen is set up (showing `masterVolume`) with the song's short name before any file is
// read, and the title is drawn once the header has been read, even when a later part of the
// load fails. Failures land in errorText; an error text already there is left in place.
void loadAndShowSong(const std::string& songFile, std::int32_t masterVolume);

// The failure text when `outputPath` is the last loaded song, its companion file or its
// settings file, however spelled; else an empty text.
std::string outputOverwritingAnInput(const std::string& outputPath);
