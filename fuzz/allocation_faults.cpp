#include "allocation_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void* __real_calloc(std::size_t count, std::size_t size);

namespace {

bool armed = false;
std::optional<AllocationFault> planned;
long made = 0;
bool injected = false;

// Counts an allocation of an armed run; true when it is the one to fail.
bool failsNow() {
  if (!armed) return false;
  ++made;
  if (!planned || injected || planned->occurrence != made) return false;
  injected = true;
  return true;
}

// The memory of every form of operator new comes from malloc, as a zero-byte request gets a
// block of its own; null when it fails, now or as planned.
void* allocate(std::size_t size) {
  if (failsNow()) return nullptr;
  return std::malloc(std::max<std::size_t>(size, 1));
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (failsNow()) return nullptr;
  void* block = nullptr;
  const auto boundary = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  return posix_memalign(&block, boundary, std::max<std::size_t>(size, 1)) == 0 ? block : nullptr;
}

void* orThrow(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void armAllocationFaults(std::optional<AllocationFault> fault) {
  planned = fault;
  made = 0;
  injected = false;
  armed = true;
}

bool disarmAllocationFaults() {
  armed = false;
  return injected;
}

long allocationsMade() { return made; }

bool needsCountedRun(const AllocationFault& fault) { return fault.anchor != AllocationAnchor::firstAllocation; }

AllocationFault countedFromTheStart(const AllocationFault& fault, long allocations) {
  switch (fault.anchor) {
    case AllocationAnchor::firstAllocation: break;
    case AllocationAnchor::lastAllocation: return AllocationFault{std::max(1L, allocations + 1 - fault.occurrence)};
    case AllocationAnchor::shareOfTheRun: return AllocationFault{1 + allocations * fault.occurrence / kWholeRunShare};
  }
  return fault;
}

void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (!failsNow()) return __real_calloc(count, size);
  errno = ENOMEM;
  return nullptr;
}
