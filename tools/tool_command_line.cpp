/*
 * Adds a --version flag to the app, parses the arguments, and turns the parser's exceptions into
 * exit statuses. Help and version requests exit through app.exit, and parse errors are printed to
 * standard error with a --help hint and exit with kExitUsage.
 */
#include "tool_command_line.h"

#include <cstdio>
#include <string>

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  const std::string& name = app.get_name();
  app.set_version_flag("--version", name + " " + ZUWIN_VERSION);
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::Success& request) {  // --help or --version
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), error.what(), name.c_str());
    return kExitUsage;
  }
}
