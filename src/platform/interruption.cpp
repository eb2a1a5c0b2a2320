#include "platform/interruption.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int kSignalExitBase = 128;
constexpr std::size_t kPartialPathCapacity = 4096;

// What the signal handler reads: a path in a fixed buffer, valid while the flag is set.
char partialPath[kPartialPathCapacity];
volatile std::sig_atomic_t partialPathValid = 0;

extern "C" void removePartialFileAndExit(int signalNumber) {
  if (partialPathValid) unlink(partialPath);
  _exit(kSignalExitBase + signalNumber);
}

}  // namespace

void removePartialFileOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = removePartialFileAndExit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void notePartialFile(const std::string& path) noexcept {
  partialPathValid = 0;
  if (path.size() >= kPartialPathCapacity) return;  // such a name cannot have been created
  std::memcpy(partialPath, path.c_str(), path.size() + 1);
  partialPathValid = 1;
}

void forgetPartialFile() noexcept { partialPathValid = 0; }
