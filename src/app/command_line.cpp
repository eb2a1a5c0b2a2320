/*
 * Turns the program's arguments into a CommandLine. CLI11 reads the flags and options into the
 * record's fields through describeOptions, and validators check each number, channel list and
 * moment as it is read. parseCommandLine then converts the --at text with parseMoment, merges the
 * --mute and --solo lists into channel sets, and asks combinationError for the first rule between
 * options that the line breaks, returned as text (empty when none). Help, version and CLI11's own
 * parse errors return early, before any of that, with only their fields set. outputFileFor and
 * outputIsFolder later decide where each song's output file goes.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>

#include "playback/channel_set.h"

namespace {

// Inclusive upper bounds that wholeNumberUpTo enforces, so --loop accepts 0 through 20 and the
// volume options 0 through 500.
constexpr int kVolumeMax = 500;
constexpr int kLoopCountMax = 20;
constexpr int kColorSchemeMax = 2;
constexpr int kJobsMax = 1024;
constexpr double kSecondsPerMinute = 60.0;
// Moments past this many seconds lie past every song's end (whatever the settings).
constexpr double kLatestMoment = 1.0e9;

// The --help text; usageText puts the program's name in place of each "{0}".
constexpr const char* kUsage =
    "Usage: {0} [--play] [--quit-at-end] [OPTIONS] [FILE...]\n"
    "       {0} --export [OPTIONS] FILE...\n"
    "       {0} --screen FILE --at TIME [--color N] [OPTIONS]\n"
    "       {0} --info [--json] [OPTIONS] FILE...\n"
    "       {0} --timeline [OPTIONS] FILE...\n"
    "       {0} --stems [OPTIONS] FILE...\n"
    "\n"
    "Without --export or --screen the player's window opens. Drop songs on it (or name them\n"
    "here: they count as one drop, in this order) and press Play. --play presses Play as soon\n"
    "as the window is up; --quit-at-end presses Quit once the last song has been heard to its\n"
    "end. --loop and the volume options set the window's boxes.\n"
    "\n"
    "--export renders each song whole and writes it as a 16-bit 44100 Hz WAV file beside it\n"
    "(the song's base name + \".wav\"). A FILE ending in \".zu\" (any case), \".wav\" or\n"
    "\".txt\" selects the song with that base name; other names are skipped. A batch goes on\n"
    "after a song that fails and ends with a count of what was exported.\n"
    "\n"
    "--screen renders one song up to the moment TIME and writes the player's 80 x 24 text\n"
    "screen as it shows that moment (time, waveform, note names, level bars and keyboards of\n"
    "every channel) as a 512 x 384 PNG picture beside it (the song's base name + \".png\").\n"
    "\n"
    "--info prints what each song holds and how long it plays, without rendering it: format\n"
    "version, title, companion file, samples, PCM voices, loop count and fade-out (and where\n"
    "each comes from), length in ticks and seconds, and how the song ends. --json prints one\n"
    "JSON object per song instead.\n"
    "\n"
    "--timeline renders each song and writes, for every tick, the 20 channel rows of the\n"
    "screen (note name, level 0..24, keyboard key) as JSON beside it (the song's base name +\n"
    "\".timeline.json\").\n"
    "\n"
    "--stems writes one WAV file per channel that sounds in the song, each the song with only\n"
    "that channel heard (the song's base name + \".fm3.wav\", ...).\n"
    "\n"
    "Channels are named psg-a, psg-b, psg-c, fm1..fm9 and pcm1..pcm8, the rows of the\n"
    "screen; in rhythm mode fm7, fm8 and fm9 stand for the drums those channels play.\n"
    "\n"
    "Start values come from \"Zu-Win_config.txt\" in the current directory, and each song's\n"
    "own settings from its base name + \".txt\" (loop count, fade-out, pans). The options\n"
    "below win over both.\n"
    "\n"
    "Options:\n"
    "  --play            press Play as soon as the window is up\n"
    "  --quit-at-end     press Quit once the Play run has ended and the sound has stopped\n"
    "  --export          render the songs and write them as WAV files\n"
    "  --screen          draw the text screen of one song as a PNG picture\n"
    "  --info            print what each song holds and how long it plays\n"
    "  --json            with --info: one JSON object per song\n"
    "  --timeline        write each song's channel rows of every tick as JSON\n"
    "  --stems           write one WAV file per channel that sounds\n"
    "  --mute CH[,CH]    leave these channels unheard (the screen still shows them)\n"
    "  --solo CH[,CH]    hear only these channels (and none that --mute names)\n"
    "  -j, --jobs N      render up to N songs at a time, each in a process of its own;\n"
    "                    0: one per processor (default 1)\n"
    "  --loop N          loop count of every song, 0..20\n"
    "  --fade-start N    start of the fade-out, as the key \"* Fade out start time\"\n"
    "  --fade N          length of the fade-out, as the key \"* Fade out time\"; both count\n"
    "                    seconds of 60 ticks, and a fade that would end at 1200 or later\n"
    "                    (the default: 9999 and 5) leaves the song to end by itself or\n"
    "                    at 400.4 s\n"
    "  --master N        master volume in percent, 0..500\n"
    "  --psg N           PSG volume in percent, 0..500\n"
    "  --fm N            FM volume in percent, 0..500\n"
    "  --pcm N           PCM volume in percent, 0..500\n"
    "  -o, --output F    write the WAV file, the picture or the timeline as F; a folder (an\n"
    "                    existing one, or \"DIR/\") takes each song's files under its base\n"
    "                    name; \"-\" writes the WAV file or the timeline to standard output\n"
    "  --at TIME         the moment that the picture shows: seconds (\"75.5\") or minutes\n"
    "                    and seconds (\"1:15.5\")\n"
    "  --color N         the picture's colours: 0 white on blue, 1 white on grey, 2 green\n"
    "                    on grey (default: \"* Display Color\" of the configuration file);\n"
    "                    \"* Display Fix\" applies too\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "  --                end the options: the names after it are all files\n"
    "\n"
    "Exit status: 0 when every song was done or the picture written, or the window was\n"
    "closed; 1 when a song failed or was skipped, or no window could be opened; 2 for a wrong\n"
    "command line.\n";

std::string usageText(const std::string& programName) {
  std::string text = kUsage;
  // Replaces each "{0}" in turn; with the name "zuwin", "{0} --export" becomes "zuwin --export".
  for (std::size_t at = text.find("{0}"); at != std::string::npos; at = text.find("{0}", at)) {
    text.replace(at, 3, programName);
  }
  return text;
}

std::string parsedText(const std::string& text) {
  std::string trimmed = text;
  // Trims trailing blanks, then leading ones, so " 1:15\t" becomes "1:15". All-blank text ends up
  // empty, because find_last_not_of gives npos and npos + 1 wraps to 0.
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  return trimmed;
}

// A plain decimal number of seconds, 0 or more: digits with an optional fraction.
std::optional<double> plainSeconds(const std::string& text) {
  // The filter rejects signs, exponents and inner blanks, so from_chars in fixed format sees only
  // digits and dots. "1.2.3" passes the filter, but from_chars stops at the second dot, and the
  // stop != end test rejects it. "75.5" gives 75.5.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A whole number from 0 to max, written in decimal digits alone.
CLI::Validator wholeNumberUpTo(int max) {
  return CLI::Validator(
      [max](std::string& text) {
        // CLI11 treats an empty returned string as acceptance. from_chars reads "-3" as -3, which
        // the range test rejects. It reads "+3", "3x" and numbers beyond int with an error or an
        // early stop.
        int value = -1;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error == std::errc() && stop == end && value >= 0 && value <= max) return std::string();
        return "needs a whole number from 0 to " + std::to_string(max) + ", not \"" + text + "\"";
      },
      "");
}

void addIntegerOption(CLI::App& app, const char* name, std::optional<int>& field, int max) {
  // The type name "N" is what CLI11's own help and error messages show for the option.
  app.add_option(name, field)->check(wholeNumberUpTo(max))->type_name("N");
}

// The CH[,CH...] list of --mute or --solo.
CLI::Validator channelList() {
  return CLI::Validator(
      [](std::string& text) {
        // Only the list's validity matters here; channelsOfLists parses it again after CLI11 has
        // read every argument.
        if (parseChannelList(text)) return std::string();
        return "needs channels psg-a..psg-c, fm1..fm9, pcm1..pcm8, separated by commas, not \"" + text + "\"";
      },
      "");
}

int commandsChosen(const CommandLine& line) {
  // Each chosen command adds one, so any count above 1 means conflicting commands.
  return int{line.exportSongs} + int{line.screenPicture} + int{line.showInfo} + int{line.writeTimeline} + int{line.writeStems};
}

// The checks of --info, --timeline, --stems and the options that go with only some commands.
std::string songToolError(const CommandLine& line, bool toFolder) {
  // The checks run in this order and the first that fails is the one reported.
  if (line.infoAsJson && !line.showInfo) return "--json goes with --info";
  // jobs starts at 1, so any other value, 0 included, counts as --jobs having been given.
  if (line.jobs != 1 && (opensDesktopPlayer(line) || line.screenPicture)) {
    return "--jobs goes with --export, --stems, --timeline or --info";
  }
  if ((line.mutedChannels != 0 || line.soloedChannels != 0) && (line.showInfo || line.writeTimeline)) {
    return "--mute and --solo go with --export, --screen, --stems or the player window";
  }
  if (line.showInfo && line.outputPath) return "--info prints to standard output; -o does not go with it";
  if (line.writeStems && line.outputPath && !toFolder) {
    return "--stems writes a file per channel; -o names their folder (\"-o DIR/\")";
  }
  // --info, --timeline and --stems cannot fall back to an empty file list the way the window can.
  const bool needsSongs = line.showInfo || line.writeTimeline || line.writeStems;
  if (needsSongs && line.files.empty()) {
    return std::string(line.showInfo ? "--info" : line.writeTimeline ? "--timeline" : "--stems") + " needs at least one song file";
  }
  return {};
}

// The checks between options, once every argument has been read.
std::string combinationError(const CommandLine& line) {
  // Computed once here, since outputIsFolder may query the file system.
  const bool toFolder = line.outputPath && outputIsFolder(*line.outputPath);
  if (commandsChosen(line) > 1) {
    // Only the pair --export and --screen gets its own message; every other mix of two or more
    // gets the general one.
    if (line.exportSongs && line.screenPicture && commandsChosen(line) == 2) return "--export and --screen cannot be combined";
    return "--export, --screen, --info, --timeline and --stems cannot be combined";
  }
  if (std::string error = songToolError(line, toFolder); !error.empty()) return error;
  // For the player window, only the options that belong to the rendering commands are refused;
  // nothing below applies to it.
  if (opensDesktopPlayer(line)) {
    if (line.outputPath || line.atSeconds || line.colorScheme || line.fadeStartSeconds || line.fadeSeconds) {
      return "-o, --at, --color, --fade-start and --fade go with --export or --screen";
    }
    return {};
  }
  // From here on, the line runs one of the commands instead of opening the window.
  if (line.playAtStart || line.quitAtEnd) return "--play and --quit-at-end go with the player window, not with --export or --screen";
  if (line.exportSongs && line.files.empty()) return "--export needs at least one song file";
  if (line.outputPath && !toFolder && line.files.size() > 1) {
    return "-o names one file; name exactly one song, or give a folder (\"-o DIR/\") for several";
  }
  // The comparison of an optional with "-" is false when -o is absent.
  if (line.screenPicture && line.outputPath == "-") return "--screen writes its picture to a file, not to standard output";
  if (line.screenPicture && line.files.size() != 1) return "--screen draws one song; name exactly one file";
  if (line.screenPicture && !line.atSeconds) return "--screen needs --at SECONDS";
  if (!line.screenPicture && (line.atSeconds || line.colorScheme)) return "--at and --color go with --screen";
  return {};
}

// The texts of --mute and --solo, each given once or more.
struct ChannelLists {
  std::vector<std::string> muted;
  std::vector<std::string> soloed;
};

ChannelSet channelsOfLists(const std::vector<std::string>& lists) {
  ChannelSet channels = 0;
  // The lists were already validated, so value_or(0) only covers the type. Repeated options
  // combine: "--mute fm1 --mute fm2,pcm1" gives three channels.
  for (const std::string& list : lists) channels |= parseChannelList(list).value_or(0);
  return channels;
}

// The options; usageText describes them.
void describeOptions(CLI::App& app, CommandLine& line, std::string& moment, ChannelLists& channels) {
  app.add_flag("--export", line.exportSongs);
  app.add_flag("--screen", line.screenPicture);
  app.add_flag("--info", line.showInfo);
  app.add_flag("--json", line.infoAsJson);
  app.add_flag("--timeline", line.writeTimeline);
  app.add_flag("--stems", line.writeStems);
  // allow_extra_args(false) makes each --mute or --solo take exactly one argument, so the names
  // after it fall to FILE.
  app.add_option("--mute", channels.muted)->check(channelList())->type_name("CH[,CH...]")->allow_extra_args(false);
  app.add_option("--solo", channels.soloed)->check(channelList())->type_name("CH[,CH...]")->allow_extra_args(false);
  app.add_option("-j,--jobs", line.jobs)->check(wholeNumberUpTo(kJobsMax))->type_name("N");
  app.add_flag("--play", line.playAtStart);
  app.add_flag("--quit-at-end", line.quitAtEnd);
  addIntegerOption(app, "--loop", line.loopCount, kLoopCountMax);
  addIntegerOption(app, "--fade-start", line.fadeStartSeconds, INT_MAX);
  addIntegerOption(app, "--fade", line.fadeSeconds, INT_MAX);
  addIntegerOption(app, "--master", line.masterVolume, kVolumeMax);
  addIntegerOption(app, "--psg", line.psgVolume, kVolumeMax);
  addIntegerOption(app, "--fm", line.fmVolume, kVolumeMax);
  addIntegerOption(app, "--pcm", line.pcmVolume, kVolumeMax);
  addIntegerOption(app, "--color", line.colorScheme, kColorSchemeMax);
  app.add_option("-o,--output", line.outputPath)->type_name("F");
  // This only validates the text; parseCommandLine converts the stored text into atSeconds once
  // parsing is over.
  const auto isMoment = [](std::string& text) {
    return parseMoment(text) ? std::string() : "not a moment of a song (seconds, or m:ss): " + text;
  };
  app.add_option("--at", moment)->check(CLI::Validator(isMoment, ""))->type_name("TIME");
  // The positional FILE collects every argument no option takes, in the order given.
  app.add_option("FILE", line.files);
}

}  // namespace

std::optional<double> parseMoment(const std::string& text) {
  const std::string trimmed = parsedText(text);
  const std::size_t colon = trimmed.find(':');
  // Without a colon the text is plain seconds, up to kLatestMoment; "75.5" gives 75.5.
  if (colon == std::string::npos) {
    const std::optional<double> seconds = plainSeconds(trimmed);
    if (!seconds || *seconds > kLatestMoment) return std::nullopt;
    return seconds;
  }
  const std::string minutesText = trimmed.substr(0, colon);
  const std::string secondsText = trimmed.substr(colon + 1);
  // Minutes must be digits alone, with no fraction, so "1.5:00" and " 1 :15" fail.
  const bool wholeMinutes = !minutesText.empty() && minutesText.find_first_not_of("0123456789") == std::string::npos;
  const std::optional<double> minutes = wholeMinutes ? plainSeconds(minutesText) : std::nullopt;
  const std::optional<double> seconds = plainSeconds(secondsText);
  // Seconds written as two digits below 60, as a clock shows them.
  const bool clockSeconds = seconds && *seconds < kSecondsPerMinute && secondsText.size() >= 2 && secondsText[1] != '.';
  // "1:05" gives 65 and "1:15.5" gives 75.5. "1:5", "1:5.5" and "1:75" are rejected: one digit
  // before the dot, or 60 or more seconds.
  if (!minutes || !clockSeconds) return std::nullopt;
  const double moment = *minutes * kSecondsPerMinute + *seconds;
  if (moment > kLatestMoment) return std::nullopt;
  return moment;
}

bool outputIsFolder(const std::string& outputPath) {
  std::error_code error;
  // A trailing slash marks a folder even before it exists. The error_code overload keeps
  // is_directory from throwing, and a missing path or an error counts as no folder.
  return (!outputPath.empty() && outputPath.back() == '/') || std::filesystem::is_directory(outputPath, error);
}

SongSettingOverrides songSettingOverridesOf(const CommandLine& line) {
  // The fields go in the order of SongSettingOverrides' members; an option that was not given
  // stays empty, so the settings files keep their values.
  return {line.loopCount, line.fadeStartSeconds, line.fadeSeconds};
}

std::string outputFileFor(const CommandLine& line, const std::string& baseName, const std::string& extension) {
  // Without -o the file goes beside the song: "songs/a" with ".wav" gives "songs/a.wav".
  if (!line.outputPath) return baseName + extension;
  // A -o that is not a folder names the file outright; combinationError allows that only when one
  // song is named.
  if (!outputIsFolder(*line.outputPath)) return *line.outputPath;
  // The song's directory is dropped, so -o "out/" with "songs/a" gives "out/a.wav".
  const std::string fileName = std::filesystem::path(baseName).filename().string() + extension;
  return (std::filesystem::path(*line.outputPath) / fileName).string();
}

CommandLine parseCommandLine(const std::string& programName, const std::vector<std::string>& arguments) {
  CommandLine line;
  std::string moment;
  ChannelLists channels;
  CLI::App app("", programName);
  app.set_version_flag("--version", programName + " " + ZUWIN_VERSION);
  describeOptions(app, line, moment, channels);
  // CLI11's parse of a vector of strings takes its arguments from the back, so the vector is
  // reversed to keep the command-line order.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // as CLI11 takes them
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    line.help = true;
    line.helpText = usageText(programName);
    return line;
  } catch (const CLI::CallForVersion& version) {
    line.version = true;
    line.helpText = std::string(version.what()) + "\n";
    return line;
  } catch (const CLI::ParseError& error) {
    line.error = error.what();
    return line;
  }
  // An empty text means --at was not given, and atSeconds stays empty. Any given text has already
  // passed isMoment, so parseMoment returns a value.
  if (!moment.empty()) line.atSeconds = parseMoment(moment);
  line.mutedChannels = channelsOfLists(channels.muted);
  line.soloedChannels = channelsOfLists(channels.soloed);
  // An empty error marks a usable line; the callers read the other fields only then.
  line.error = combinationError(line);
  return line;
}
