#pragma once
// What the command line tells about a song it has rendered, and how it reports failures.

#include <cstdio>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "driver/sound_driver.h"

// Prints `file`'s title, the loop count and fade-out used (and where each came from when it
// was not the default), and notices about its samples and its end, from lastSongReport().
// Text taken from the song is escaped where the terminal could not show it.
void printSongReport(std::FILE* info, const std::string& file, const CommandLine& line);

// Where a song's loop count or fade-out value came from.
enum class SettingOrigin { fallback_default, configuration_file, song_settings, command_line };

struct SettingOrigins {
  SettingOrigin loopCount;
  SettingOrigin fadeStart;
  SettingOrigin fade;
};

// The origins of the values in lastSongReport().settings.
SettingOrigins settingOriginsOf(const CommandLine& line);

// "default", "configuration file", "song settings", "command line".
const char* settingOriginName(SettingOrigin origin);

// "end command", "loop count", "end tick", "broken"; "playing" for a song that has not ended.
const char* songEndingName(SongEnding ending);

// The base name of the song that `file` selects; otherwise nothing, after printing that the
// file is skipped.
std::optional<std::string> songBaseNameOrSkip(const std::string& programName, const std::string& file);

// "NAME [#####-----]  12.3 s" on one line of standard error, measured against the song's end;
// endRenderProgress ends that line.
void drawRenderProgress(const std::string& name, int ticks, int songTicks);
void endRenderProgress();

// "PROGRAM: MESSAGE" on standard error, the message made safe to print.
void printFailure(const std::string& programName, const std::string& message);
