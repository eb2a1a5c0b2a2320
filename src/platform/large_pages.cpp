#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void preferLargePages(void* start, std::size_t length) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t firstWholePage = (begin + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t endOfWholePages = (begin + length) / pageSize * pageSize;
  if (firstWholePage >= endOfWholePages) return;
  // Advice only: a kernel without transparent large pages refuses it, and that is fine.
  madvise(reinterpret_cast<void*>(firstWholePage), endOfWholePages - firstWholePage, MADV_HUGEPAGE);
}
