#pragma once
// Memory that runs out, on the fuzzer's or a test's demand.
//
// A program linked with zuwin_wrap_allocations (fault_injectors.cmake) has every form of
// operator new and delete replaced by those here, and the player's calls of calloc wrapped.
// Once armed, the `occurrence`th allocation (from 1) fails as the allocator fails when memory
// runs out: the throwing forms throw std::bad_alloc, the others return null. The allocations
// that the C++ library makes for the player, as a string's growth, count and fail as the
// player's own do. Outside an armed run every allocation goes through, so that the fuzzer's
// and the test framework's own never fail. The memory comes from malloc, which the address
// sanitizer still watches; only its check that a block goes back by the form of delete that
// matches its new is lost in such a program.

#include <optional>
#include <vector>

// Where the failing allocation is counted from: the run's first allocation, its last one
// (1 is the last), a share of all it makes, in 1/65536, the first allocation of one of its
// call paths, a share of the distinct paths, in order of their first allocation, or the
// failed system call of the run (1 is the first allocation after it) -- the last four known
// only from a run of the same input counted beforehand. A run makes most of its allocations
// in one place or another, the screen's texts or the load's strings; counted from either end,
// spread over the run or over its call paths, the failure reaches every phase of a run and
// every place in it that allocates; counted from a failed call, the few allocations that tell
// of that failure, which a run makes only then.
enum class AllocationAnchor { firstAllocation, lastAllocation, shareOfTheRun, shareOfTheCallPaths, failedCall };
inline constexpr int kAllocationAnchorCount = static_cast<int>(AllocationAnchor::failedCall) + 1;
inline constexpr long kWholeRunShare = 65536;

struct AllocationFault {
  long occurrence = 1;
  AllocationAnchor anchor = AllocationAnchor::firstAllocation;
};

// Counts the allocations from here on and fails the one `fault` names, if any.
void armAllocationFaults(std::optional<AllocationFault> fault);
// Every allocation passes on again; true when the planned one failed since the arming.
bool disarmAllocationFaults();

// The allocations that the armed run made so far.
long allocationsMade();

// What a run made that failed no allocation: its allocations, the number (from 1) of the
// first allocation of each of its distinct call paths, in the run's order, and the
// allocations it had made when a system call failed, if one did.
struct CountedAllocations {
  long allocations = 0;
  std::vector<long> firstOfEachCallPath;
  std::optional<long> madeBeforeTheFailedCall;
};

// Counts the allocations from here on, and their call paths, failing none.
void armAllocationCounting();
// Tells the armed run that a system call has just failed (system_call_faults.h's listener).
void noteTheFailedCall();
// After the counted run is disarmed: what it made.
CountedAllocations countedAllocations();

// Whether `fault` can be placed only once the run's allocations are counted.
bool needsCountedRun(const AllocationFault& fault);
// The fault counted from the run's first allocation, in a run that made `run`.
AllocationFault countedFromTheStart(const AllocationFault& fault, const CountedAllocations& run);
