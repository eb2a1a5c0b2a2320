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
    {"--pcm", &CommandLine::pcmVolume},
};

std::optional<int> wholeNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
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
  if (line.error.empty() && line.outputPath && line.files.size() != 1) {
    line.error = "-o chooses the output of a single song; name exactly one file";
  }
  if (line.error.empty() && !line.help && !line.exportSongs) line.error = "nothing to do: use --export FILE...";
  if (line.error.empty() && line.exportSongs && line.files.empty() && !line.help) line.error = "--export needs at least one song file";
  return line;
}

std::string usageText(const std::string& programName) {
  return "Usage: " + programName + " --export [OPTIONS] FILE...\n"
         "\n"
         "Renders each song whole and writes it as a 16-bit 44100 Hz WAV file beside it\n"
         "(the song's base name + \".wav\"). A FILE ending in \".zu\" (any case), \".wav\" or\n"
         "\".txt\" selects the song with that base name; other names are skipped.\n"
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
         "  -o, --output F  write the WAV file as F (one song only)\n"
         "  -h, --help      show this help\n"
         "\n"
         "Exit status: 0 when every song was exported, 1 when one failed (its message is\n"
         "printed on standard error), 2 for a wrong command line.\n";
}
