#include "app/command_line.h"

#include <charconv>

namespace {

struct ValueOption {
  const char* name;
  std::optional<int> CommandLine::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--loop", &CommandLine::loopCount},     {"--master", &CommandLine::masterVolume},
    {"--psg", &CommandLine::psgVolume},      {"--fm", &CommandLine::fmVolume},
    {"--pcm", &CommandLine::pcmVolume},      {"--color", &CommandLine::colorScheme},
};

constexpr int kColorSchemes = 3;

std::optional<int> wholeNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// A number of seconds, 0 or more, with or without a fraction.
std::optional<double> seconds(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end || text.empty() || !(value >= 0)) return std::nullopt;
  return value;
}

// The checks between options, once every argument has been read.
std::string combinationError(const CommandLine& line) {
  if (line.outputPath && line.files.size() != 1) return "-o chooses the output of a single song; name exactly one file";
  if (line.help) return {};
  if (line.exportSongs && line.screenPicture) return "--export and --screen cannot be combined";
  if (!line.exportSongs && !line.screenPicture) return "nothing to do: use --export FILE... or --screen FILE --at SECONDS";
  if (line.exportSongs && line.files.empty()) return "--export needs at least one song file";
  if (line.screenPicture && line.files.size() != 1) return "--screen draws one song; name exactly one file";
  if (line.screenPicture && !line.atSeconds) return "--screen needs --at SECONDS";
  if (!line.screenPicture && (line.atSeconds || line.colorScheme)) return "--at and --color go with --screen";
  if (line.colorScheme && (*line.colorScheme < 0 || *line.colorScheme >= kColorSchemes)) return "--color needs 0, 1 or 2";
  return {};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t index = 0; index < arguments.size() && line.error.empty(); ++index) {
    const std::string& argument = arguments[index];
    const bool hasValue = index + 1 < arguments.size();
    if (argument == "-h" || argument == "--help") {
      line.help = true;
    } else if (argument == "--export") {
      line.exportSongs = true;
    } else if (argument == "--screen") {
      line.screenPicture = true;
    } else if (argument == "--at") {
      if (!hasValue || !seconds(arguments[index + 1])) line.error = "--at needs a number of seconds";
      else line.atSeconds = seconds(arguments[++index]);
    } else if (argument == "-o" || argument == "--output") {
      if (!hasValue) line.error = argument + " needs a file name";
      else line.outputPath = arguments[++index];
    } else if (argument.size() > 1 && argument[0] == '-') {
      const ValueOption* option = nullptr;
      for (const ValueOption& candidate : kValueOptions) {
        if (argument == candidate.name) option = &candidate;
      }
      if (option == nullptr) {
        line.error = "unknown option " + argument;
      } else if (!hasValue || !wholeNumber(arguments[index + 1])) {
        line.error = argument + " needs a whole number";
      } else {
        line.*option->field = wholeNumber(arguments[++index]);
      }
    } else {
      line.files.push_back(argument);
    }
  }
  if (line.error.empty()) line.error = combinationError(line);
  return line;
}

std::string usageText(const std::string& programName) {
  return "Usage: " + programName + " --export [OPTIONS] FILE...\n"
         "       " + programName + " --screen FILE --at SECONDS [--color N] [OPTIONS]\n"
         "\n"
         "--export renders each song whole and writes it as a 16-bit 44100 Hz WAV file\n"
         "beside it (the song's base name + \".wav\"). A FILE ending in \".zu\" (any\n"
         "case), \".wav\" or \".txt\" selects the song with that base name; other names\n"
         "are skipped.\n"
         "\n"
         "--screen renders one song up to the moment SECONDS and writes the player's\n"
         "80 x 24 text screen as it shows that moment (time, waveform, note names, level\n"
         "bars and keyboards of every channel) as a 512 x 384 PNG picture beside it (the\n"
         "song's base name + \".png\").\n"
         "\n"
         "Start values come from \"Zu-Win_config.txt\" in the current directory, and each\n"
         "song's own settings from its base name + \".txt\" (loop count, fade-out, pans).\n"
         "\n"
         "Options:\n"
         "  --export        render and export the songs\n"
         "  --loop N        loop count of every song, 0..20 (a song's settings file may\n"
         "                  override it)\n"
         "  --master N      master volume in percent, 0..500\n"
         "  --psg N         PSG volume in percent, 0..500\n"
         "  --fm N          FM volume in percent, 0..500\n"
         "  --pcm N         PCM volume in percent, 0..500\n"
         "  -o, --output F  write the WAV file or the picture as F (one song only)\n"
         "  --screen        draw the text screen of one song\n"
         "  --at SECONDS    the moment that the picture shows, 0 or more (\"12.5\")\n"
         "  --color N       the picture's colours: 0 white on blue, 1 white on grey,\n"
         "                  2 green on grey (default: \"* Display Color\" of the\n"
         "                  configuration file); \"* Display Fix\" applies too\n"
         "  -h, --help      show this help\n"
         "\n"
         "Exit status: 0 when every song was exported or the picture written, 1 when one\n"
         "failed (its message is printed on standard error), 2 for a wrong command line.\n";
}
