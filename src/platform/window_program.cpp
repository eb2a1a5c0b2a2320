#include "platform/window_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailure = 1;
constexpr const char* kWindowProgramSuffix = "-window";
constexpr const char* kThisProgram = "/proc/self/exe";

int cannotOpenWindow(const std::string& programName, const std::string& reason) {
  std::fprintf(stderr, "%s: cannot open the player's window: %s\n%s --export and %s --screen work without one.\n",
               programName.c_str(), reason.c_str(), programName.c_str(), programName.c_str());
  return kExitFailure;
}

}  // namespace

// Where the window program may be, in the order tried: beside this program (as a build leaves
// them), then in the installation's folder for it, relative to the programs' folder.
int runWindowProgram(const std::string& programName, char* const* arguments) {
  std::error_code error;
  const fs::path folder = fs::read_symlink(kThisProgram, error).parent_path();
  if (error) return cannotOpenWindow(programName, std::string(kThisProgram) + ": " + error.message());
  const std::string name = programName + kWindowProgramSuffix;
  const fs::path candidates[] = {folder / name, (folder / ZUWIN_WINDOW_PROGRAM_FOLDER / name).lexically_normal()};
  std::fflush(nullptr);
  for (const fs::path& candidate : candidates) {
    execv(candidate.c_str(), arguments);
    if (errno != ENOENT) return cannotOpenWindow(programName, candidate.string() + ": " + std::strerror(errno));
  }
  return cannotOpenWindow(programName, candidates[1].string() + ": " + std::strerror(ENOENT));
}
