/*
 * Replaces every form of operator new and delete, and wraps calloc, so that a run can be made to
 * fail its Nth allocation, counted from when it was armed. A counted run, armed by
 * armAllocationCounting, fails nothing but records how many allocations it made, where each
 * distinct call path first allocated, the count at each noted system call and at the last call
 * before a failure was told. countedFromTheStart turns a fault anchored to one of those points
 * into a plain occurrence for the next armed run. All of this lives in globals that the hooks
 * share: arming resets them, and disarming stops the counting.
 */
#include "allocation_faults.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <execinfo.h>

extern "C" void* __real_calloc(std::size_t count, std::size_t size);

namespace {

// Everything below counts, and fails, only while this is set, so allocations made before arming or
// after disarming pass straight through.
bool armed = false;
std::optional<AllocationFault> planned;
long made = 0;
// Once set, no later allocation fails, even when `made` passes the planned occurrence again.
bool injected = false;
std::optional<long> madeBeforeTheFailedCall;
CountedAllocations::MadeAtCalls madeAtCalls = CountedAllocations::noCallsMade();
bool (*failureTold)() = nullptr;
bool toldOfTheFailure = false;
std::optional<long> madeAtTheLastCall;

// The call paths of a counted run: each allocation's return addresses, hashed, in a table of
// fixed size (the counting itself must not allocate), and the allocation that first took
// each path. A run that takes more paths than the table holds counts its first ones.
bool countingCallPaths = false;
constexpr int kCallPathFrames = 16;  // past the allocator's frames and the C++ library's, to the caller
constexpr std::size_t kMostCallPaths = 1 << 14;
constexpr std::size_t kCallPathSlots = 2 * kMostCallPaths;  // a power of two
std::array<std::uint64_t, kCallPathSlots> callPathSlots{};  // 0: a free slot
std::array<long, kMostCallPaths> firstAllocations{};
std::size_t callPaths = 0;

std::uint64_t callPathHash() {
  void* frames[kCallPathFrames];
  const int depth = backtrace(frames, kCallPathFrames);
  std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a over the addresses
  for (int frame = 0; frame < depth; ++frame) {
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(frames[frame])) * 0x100000001B3u;
  }
  // Zero marks a free slot, so a hash of zero is stored as 1.
  return hash == 0 ? 1 : hash;
}

void countCallPath() {
  // The table stops taking paths when it is half full, which leaves a free slot for every probe to
  // end at.
  if (callPaths == kMostCallPaths) return;
  const std::uint64_t hash = callPathHash();
  // Linear probing: a path already seen returns at its slot; a new one takes the first free slot
  // and records the current `made`, the 1-based count of this allocation.
  for (std::size_t slot = hash & (kCallPathSlots - 1);; slot = (slot + 1) & (kCallPathSlots - 1)) {
    if (callPathSlots[slot] == hash) return;
    if (callPathSlots[slot] != 0) continue;
    callPathSlots[slot] = hash;
    firstAllocations[callPaths++] = made;
    return;
  }
}

// Counts an allocation of an armed run; true when it is the one to fail.
bool failsNow() {
  if (!armed) return false;
  ++made;
  if (countingCallPaths) countCallPath();
  // `made` is 1-based here, so occurrence 1 fails the first allocation after arming.
  if (!planned || injected || planned->occurrence != made) return false;
  injected = true;
  return true;
}

// The memory of every form of operator new comes from malloc, as a zero-byte request gets a
// block of its own; null when it fails, now or as planned.
void* allocate(std::size_t size) {
  if (failsNow()) return nullptr;
  // A zero-byte request is raised to 1, so that a null return can only mean a failure.
  return std::malloc(std::max<std::size_t>(size, 1));
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (failsNow()) return nullptr;
  void* block = nullptr;
  // posix_memalign takes only multiples of sizeof(void*), so smaller alignments are raised to
  // that.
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
  madeBeforeTheFailedCall.reset();
  toldOfTheFailure = false;
  madeAtTheLastCall.reset();
  countingCallPaths = false;
  armed = true;
}

void armAllocationCounting() {
  void* frame = nullptr;
  // Calling backtrace before arming keeps the unwinder's own allocation out of the count, and out
  // of the hook while it counts.
  backtrace(&frame, 1);  // its first call loads the unwinder, which allocates
  callPathSlots.fill(0);
  callPaths = 0;
  madeAtCalls = CountedAllocations::noCallsMade();
  armAllocationFaults(std::nullopt);
  // Set after armAllocationFaults, which clears it.
  countingCallPaths = true;
}

void noteTheFailedCall() {
  if (armed) madeBeforeTheFailedCall = made;
}

void noteTheCall(WrappedCall call, int occurrence) {
  if (!armed || !countingCallPaths) return;
  if (occurrence <= kNotedCallsOfAKind) {
    // Occurrences are 1-based, and only the first kNotedCallsOfAKind of each kind are kept.
    madeAtCalls[static_cast<std::size_t>(call)][static_cast<std::size_t>(occurrence - 1)] = made;
  }
  // Once the failure has been told, the flag stays set, so madeAtTheLastCall keeps the count from
  // the last call before that one.
  toldOfTheFailure = toldOfTheFailure || (failureTold != nullptr && failureTold());
  if (!toldOfTheFailure) madeAtTheLastCall = made;
}

void watchForTheFailure(bool (*told)()) { failureTold = told; }

CountedAllocations countedAllocations() {
  const auto first = firstAllocations.begin();
  return CountedAllocations{made, std::vector<long>(first, first + static_cast<std::ptrdiff_t>(callPaths)),
                            madeBeforeTheFailedCall, madeAtCalls, madeAtTheLastCall};
}

bool disarmAllocationFaults() {
  armed = false;
  // True when the planned allocation was reached and failed.
  return injected;
}

long allocationsMade() { return made; }

bool needsCountedRun(const AllocationFault& fault) { return fault.anchor != AllocationAnchor::firstAllocation; }

AllocationFault countedFromTheStart(const AllocationFault& fault, const CountedAllocations& run) {
  const long allocations = run.allocations;
  const auto paths = static_cast<long>(run.firstOfEachCallPath.size());
  switch (fault.anchor) {
    case AllocationAnchor::firstAllocation: break;
    // With 100 allocations, occurrence 1 gives 100, the last one, and occurrence 3 gives 98; the
    // result is never below 1.
    case AllocationAnchor::lastAllocation: return AllocationFault{std::max(1L, allocations + 1 - fault.occurrence)};
    // Occurrence 0 gives 1, the run's first allocation.
    case AllocationAnchor::shareOfTheRun: return AllocationFault{1 + allocations * fault.occurrence / kWholeRunShare};
    case AllocationAnchor::shareOfTheCallPaths:
      // One past the counted run's allocations, so a run that repeats the counted one never
      // reaches it.
      if (paths == 0) return AllocationFault{allocations + 1};  // nothing to fail
      return AllocationFault{run.firstOfEachCallPath[static_cast<std::size_t>(paths * fault.occurrence / kWholeRunShare)]};
    case AllocationAnchor::aroundASystemCall: {
      const bool noted = fault.callOccurrence >= 1 && fault.callOccurrence <= kNotedCallsOfAKind;
      const long madeAtTheCall =
          noted ? run.madeAtCalls[static_cast<std::size_t>(fault.call)][static_cast<std::size_t>(fault.callOccurrence - 1)] : -1;
      if (madeAtTheCall < 0) return AllocationFault{allocations + 1};  // the run made no such call
      // If 40 allocations were made at the call, occurrence 1 fails the 41st, the first after it,
      // and occurrence -5 fails the 35th.
      return AllocationFault{std::max(1L, madeAtTheCall + fault.occurrence)};
    }
    case AllocationAnchor::failedCall:
      if (!run.madeBeforeTheFailedCall) return AllocationFault{allocations + 1};  // no call failed
      return AllocationFault{*run.madeBeforeTheFailedCall + fault.occurrence};
    case AllocationAnchor::failureBegan:
      if (!run.madeAtTheLastCall) return AllocationFault{allocations + 1};  // the run made no call
      return AllocationFault{std::max(1L, *run.madeAtTheLastCall + fault.occurrence)};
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

// __real_calloc is the calloc this wrapper stands in for; a planned failure returns null and sets
// errno to ENOMEM, as calloc itself does when it fails.
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (!failsNow()) return __real_calloc(count, size);
  errno = ENOMEM;
  return nullptr;
}
