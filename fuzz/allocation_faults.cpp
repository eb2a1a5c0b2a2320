#include "allocation_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);
void* __real__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment);
void* __real__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment);
void* __real__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real_calloc(std::size_t count, std::size_t size);
}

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

void throwWhenFailing() {
  if (failsNow()) throw std::bad_alloc();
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

extern "C" {

void* __wrap__Znwm(std::size_t size) {
  throwWhenFailing();
  return __real__Znwm(size);
}

void* __wrap__Znam(std::size_t size) {
  throwWhenFailing();
  return __real__Znam(size);
}

void* __wrap__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment) {
  throwWhenFailing();
  return __real__ZnwmSt11align_val_t(size, alignment);
}

void* __wrap__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment) {
  throwWhenFailing();
  return __real__ZnamSt11align_val_t(size, alignment);
}

void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  return failsNow() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}

void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
  return failsNow() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (!failsNow()) return __real_calloc(count, size);
  errno = ENOMEM;
  return nullptr;
}

}  // extern "C"
