#pragma once
// The ways the player takes the files in the work directory (work_directory.h), as its
// programs do: a Play run -- the configuration, the song and its settings, up to `ticks`
// ticks rendered in the slices of Play's first request and shown on the text screen in the
// configuration's colours, and the release -- and the command line's commands: an export of
// the song to a WAV file, a render without a file, or a measure of its length by the driver
// alone, each with the options the command line gives it. All leave `mutedChannels` unheard. Whatever fails ends the run as it
// ends the player's.

#include <optional>
#include <string>

#include "playback/song_export.h"
#include "synth/display_row.h"

enum class SongCommand { exportWav, render, measure };
inline constexpr int kSongCommandCount = static_cast<int>(SongCommand::measure) + 1;

// The name a command is given for the song: its file's, in the other letter case, that of
// its WAV or its settings file, which select the song too, its name without an extension, or
// with the song's or the WAV file's extension in other cases.
enum class SongNaming { songFile, otherCase, wavFile, settingsFile, withoutExtension, mixedCaseSongEnding, capitalWavEnding };
inline constexpr int kSongNamingCount = static_cast<int>(SongNaming::capitalWavEnding) + 1;

// Each run returns the failure that ended it, as the player would tell it: the
// configuration's, the song's or the settings file's error text, or the command's; empty
// when the run went through. The first run builds the tables the synthesis needs.

std::string playSongFiles(int ticks, ChannelSet mutedChannels = 0);

// Runs `command` on the song named by `naming` with `options`, their playback settings from
// the configuration file; an export writes to `output`.
std::string runSongCommand(SongCommand command, SongNaming naming, ExportOptions options, ChannelSet mutedChannels,
                           const std::string& output);

// Whether the last run, `command` with `options` that ended with `failure`, was an export that
// rendered nothing but silence and so wrote no file, as its options asked.
bool leftSilenceUnwritten(const std::optional<SongCommand>& command, const ExportOptions& options,
                          const std::string& failure);
