/*
 * Carries out --stems for one song: for each channel that --mute and --solo leave heard, it
 * renders the whole song again with every other channel muted and writes BASE.CHANNEL.wav. Each
 * export leaves its result in lastSongReport(). The song report is printed once, after the first
 * export, because it reads that state. A stem that comes out silent writes no file and is named in
 * the closing summary. The first export error ends the song as failed, and stems already written
 * stay on disk.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/song_commands.h"
#include "app/song_messages.h"
#include "platform/terminal.h"
#include "platform/text_encoding.h"
#include "playback/channel_set.h"
#include "playback/song_export.h"
#include "synth/sound_generation.h"

namespace {

// Clears only bit `row` of the full set: for row 3, every channel but channel 3 is muted.
ChannelSet onlyChannel(int row) { return kEveryChannel & ~(ChannelSet{1} << row); }

// The channels to write stems of: every one that --mute and --solo leave heard.
std::vector<int> stemChannels(const CommandLine& line) {
  const ChannelSet unheard = unheardChannels(line.mutedChannels, line.soloedChannels);
  std::vector<int> rows;
  for (int row = 0; row < kDisplayRows; ++row) {
    // A clear bit in the unheard set means that channel is heard.
    if (((unheard >> row) & 1u) == 0) rows.push_back(row);
  }
  return rows;
}

// Exports the song with only `row` heard as `path`; a silent stem writes no file. Returns the
// error text.
std::string exportStem(const std::string& file, const std::string& path, int row, const CommandLine& line,
                       bool showProgress) {
  // The progress label is the file name followed by the channel's option name, so each stem's bar
  // can be told apart.
  ExportOptions options = songRenderOptions(line, showProgress ? file + " " + channelOptionName(row) : "");
  options.playbackSettings.mutedChannels = onlyChannel(row);
  options.skipSilentOutput = true;
  const std::string error = exportSong(songFileFor(file), path, options);
  // Ends the progress line only when a bar was drawn.
  if (showProgress && lastSongReport().renderedTicks > 0) endRenderProgress();
  return error;
}

// ".fm3.wav": what a stem's name adds to the song's base name.
std::string stemEnding(int row) {
  std::string ending = ".";
  ending += channelOptionName(row);
  ending += ".wav";
  return ending;
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace

SongOutcome writeSongStems(const std::string& programName, const std::string& file, const CommandLine& line) {
  const std::optional<std::string> baseName = songBaseNameOrSkip(programName, file);
  if (!baseName) return SongOutcome::skipped;
  const bool showProgress = standardErrorIsTerminal();
  const std::string name = printableText(file);
  std::vector<std::string> silent;
  int written = 0;
  for (const int row : stemChannels(line)) {
    const std::string path = outputFileFor(line, *baseName, stemEnding(row));
    const std::string error = exportStem(file, path, row, line, showProgress);
    // True only before any stem has been written or found silent, so the report prints once, and
    // it prints even when the first export fails.
    if (silent.empty() && written == 0) printSongReport(stdout, file, line);
    if (!error.empty()) {
      printFailure(programName, error);
      return SongOutcome::failed;
    }
    if (lastSongReport().silent) {
      silent.push_back(channelOptionName(row));
      continue;
    }
    ++written;
    std::printf("%s: wrote %s (%.1f s)\n", name.c_str(), printableText(path).c_str(),
                lastSongReport().renderedTicks / kTicksPerSecond);
  }
  // For example "song.zu: 3 stems written; silent: A, B", where A and B are option names of the
  // silent channels.
  std::printf("%s: %d stems written%s%s\n", name.c_str(), written, silent.empty() ? "" : "; silent: ",
              joined(silent).c_str());
  return SongOutcome::done;
}
