#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>

namespace {

constexpr int kVolumeMax = 500;
constexpr int kLoopCountMax = 20;
constexpr int kColorSchemeMax = 2;
constexpr double kSecondsPerMinute = 60.0;
// Moments past this many seconds lie past every song's end (whatever the settings).
constexpr double kLatestMoment = 1.0e9;

constexpr const char* kUsage =
    "Usage: {0} [--play] [--quit-at-end] [OPTIONS] [FILE...]\n"
    "       {0} --export [OPTIONS] FILE...\n"
    "       {0} --screen FILE --at TIME [--color N] [OPTIONS]\n"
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
    "Start values come from \"Zu-Win_config.txt\" in the current directory, and each song's\n"
    "own settings from its base name + \".txt\" (loop count, fade-out, pans). The options\n"
    "below win over both.\n"
    "\n"
    "Options:\n"
    "  --play            press Play as soon as the window is up\n"
    "  --quit-at-end     press Quit once the Play run has ended and the sound has stopped\n"
    "  --export          render the songs and write them as WAV files\n"
    "  --screen          draw the text screen of one song as a PNG picture\n"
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
    "  -o, --output F    write the WAV file or the picture as F; a folder (an existing one,\n"
    "                    or \"DIR/\") takes each song under its base name; \"-\" writes the\n"
    "                    WAV file to standard output\n"
    "  --at TIME         the moment that the picture shows: seconds (\"75.5\") or minutes\n"
    "                    and seconds (\"1:15.5\")\n"
    "  --color N         the picture's colours: 0 white on blue, 1 white on grey, 2 green\n"
    "                    on grey (default: \"* Display Color\" of the configuration file);\n"
    "                    \"* Display Fix\" applies too\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "  --                end the options: the names after it are all files\n"
    "\n"
    "Exit status: 0 when every song was exported or the picture written, or the window was\n"
    "closed; 1 when a song failed or was skipped, or no window could be opened; 2 for a wrong\n"
    "command line.\n";

std::string usageText(const std::string& programName) {
  std::string text = kUsage;
  for (std::size_t at = text.find("{0}"); at != std::string::npos; at = text.find("{0}", at)) {
    text.replace(at, 3, programName);
  }
  return text;
}

std::string parsedText(const std::string& text) {
  std::string trimmed = text;
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  return trimmed;
}

// A plain decimal number of seconds, 0 or more: digits with an optional fraction.
std::optional<double> plainSeconds(const std::string& text) {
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
        int value = -1;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error == std::errc() && stop == end && value >= 0 && value <= max) return std::string();
        return "needs a whole number from 0 to " + std::to_string(max) + ", not \"" + text + "\"";
      },
      "");
}

void addIntegerOption(CLI::App& app, const char* name, std::optional<int>& field, int max) {
  app.add_option(name, field)->check(wholeNumberUpTo(max))->type_name("N");
}

// The checks between options, once every argument has been read.
std::string combinationError(const CommandLine& line) {
  const bool toFolder = line.outputPath && outputIsFolder(*line.outputPath);
  if (line.exportSongs && line.screenPicture) return "--export and --screen cannot be combined";
  if (opensDesktopPlayer(line)) {
    if (line.outputPath || line.atSeconds || line.colorScheme || line.fadeStartSeconds || line.fadeSeconds) {
      return "-o, --at, --color, --fade-start and --fade go with --export or --screen";
    }
    return {};
  }
  if (line.playAtStart || line.quitAtEnd) return "--play and --quit-at-end go with the player window, not with --export or --screen";
  if (line.exportSongs && line.files.empty()) return "--export needs at least one song file";
  if (line.outputPath && !toFolder && line.files.size() > 1) {
    return "-o names one file; name exactly one song, or give a folder (\"-o DIR/\") for several";
  }
  if (line.screenPicture && line.outputPath == "-") return "--screen writes its picture to a file, not to standard output";
  if (line.screenPicture && line.files.size() != 1) return "--screen draws one song; name exactly one file";
  if (line.screenPicture && !line.atSeconds) return "--screen needs --at SECONDS";
  if (!line.screenPicture && (line.atSeconds || line.colorScheme)) return "--at and --color go with --screen";
  return {};
}

// The options; usageText describes them.
void describeOptions(CLI::App& app, CommandLine& line, std::string& moment) {
  app.add_flag("--export", line.exportSongs);
  app.add_flag("--screen", line.screenPicture);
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
  const auto isMoment = [](std::string& text) {
    return parseMoment(text) ? std::string() : "not a moment of a song (seconds, or m:ss): " + text;
  };
  app.add_option("--at", moment)->check(CLI::Validator(isMoment, ""))->type_name("TIME");
  app.add_option("FILE", line.files);
}

}  // namespace

std::optional<double> parseMoment(const std::string& text) {
  const std::string trimmed = parsedText(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string::npos) {
    const std::optional<double> seconds = plainSeconds(trimmed);
    if (!seconds || *seconds > kLatestMoment) return std::nullopt;
    return seconds;
  }
  const std::string minutesText = trimmed.substr(0, colon);
  const std::string secondsText = trimmed.substr(colon + 1);
  const bool wholeMinutes = !minutesText.empty() && minutesText.find_first_not_of("0123456789") == std::string::npos;
  const std::optional<double> minutes = wholeMinutes ? plainSeconds(minutesText) : std::nullopt;
  const std::optional<double> seconds = plainSeconds(secondsText);
  // Seconds written as two digits below 60, as a clock shows them.
  const bool clockSeconds = seconds && *seconds < kSecondsPerMinute && secondsText.size() >= 2 && secondsText[1] != '.';
  if (!minutes || !clockSeconds) return std::nullopt;
  const double moment = *minutes * kSecondsPerMinute + *seconds;
  if (moment > kLatestMoment) return std::nullopt;
  return moment;
}

bool outputIsFolder(const std::string& outputPath) {
  std::error_code error;
  return (!outputPath.empty() && outputPath.back() == '/') || std::filesystem::is_directory(outputPath, error);
}

SongSettingOverrides songSettingOverridesOf(const CommandLine& line) {
  return {line.loopCount, line.fadeStartSeconds, line.fadeSeconds};
}

std::string outputFileFor(const CommandLine& line, const std::string& baseName, const std::string& extension) {
  if (!line.outputPath) return baseName + extension;
  if (!outputIsFolder(*line.outputPath)) return *line.outputPath;
  const std::string fileName = std::filesystem::path(baseName).filename().string() + extension;
  return (std::filesystem::path(*line.outputPath) / fileName).string();
}

CommandLine parseCommandLine(const std::string& programName, const std::vector<std::string>& arguments) {
  CommandLine line;
  std::string moment;
  CLI::App app("", programName);
  app.set_version_flag("--version", programName + " " + ZUWIN_VERSION);
  describeOptions(app, line, moment);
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
  if (!moment.empty()) line.atSeconds = parseMoment(moment);
  line.error = combinationError(line);
  return line;
}
