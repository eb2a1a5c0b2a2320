#pragma once
// The programs' command line.

#include <optional>
#include <string>
#include <vector>

#include "playback/song_settings.h"
#include "synth/display_row.h"

struct CommandLine {
  bool help = false;     // helpText holds the help
  bool version = false;  // helpText holds the version line
  std::string helpText;
  bool exportSongs = false;
  bool screenPicture = false;  // draw the text screen of one song at one moment as a PNG file
  bool showInfo = false;       // print what each song holds and how long it lasts
  bool infoAsJson = false;     // ... as one JSON object per song
  bool writeTimeline = false;  // write each song's channel rows of every tick as JSON
  bool writeStems = false;     // write one WAV file per channel that sounds
  // Neither: the desktop player, with the files as one drop.
  bool playAtStart = false;  // press Play once the window is up
  bool quitAtEnd = false;    // press Quit once the Play run has ended and the device has closed
  std::vector<std::string> files;
  std::optional<int> loopCount;
  std::optional<int> fadeStartSeconds;  // in the units of the song settings' fade keys
  std::optional<int> fadeSeconds;
  std::optional<int> masterVolume;
  std::optional<int> psgVolume;
  std::optional<int> fmVolume;
  std::optional<int> pcmVolume;
  std::optional<std::string> outputPath;  // a file, a folder (each song under its base name) or "-"
  std::optional<double> atSeconds;  // the moment of the song that the picture shows
  std::optional<int> colorScheme;   // 0..2; otherwise the configuration file's
  ChannelSet mutedChannels = 0;     // --mute
  ChannelSet soloedChannels = 0;    // --solo
  int jobs = 1;                     // songs rendered at a time; 0: one per processor
  std::string error;  // empty when the command line is valid
};

// True when the command line opens the desktop player.
inline bool opensDesktopPlayer(const CommandLine& line) {
  return !line.exportSongs && !line.screenPicture && !line.showInfo && !line.writeTimeline && !line.writeStems;
}

CommandLine parseCommandLine(const std::string& programName, const std::vector<std::string>& arguments);

// A moment of a song: seconds ("75", "12.5") or minutes and seconds ("1:15", "1:02.5");
// nothing for anything else, including negative, infinite or overflowing values.
std::optional<double> parseMoment(const std::string& text);

// The loop count and fade given on the command line, which win over each song's settings file.
SongSettingOverrides songSettingOverridesOf(const CommandLine& line);

// True when an output path names a folder: an existing one, or any name ending in '/'.
bool outputIsFolder(const std::string& outputPath);

// Where the output of the song `baseName` goes: -o as given, into the folder -o names under
// the song's base name + `extension`, or beside the song.
std::string outputFileFor(const CommandLine& line, const std::string& baseName, const std::string& extension);
