#pragma once
// Memory that runs out, on the fuzzer's or a test's demand.
//
// A program linked with zuwin_wrap_allocations (allocation_faults.cmake) has every form of
// operator new and delete replaced by those here, and the player's calls of calloc wrapped.
// Once armed, the `occurrence`th allocation (from 1) fails as the allocator fails when memory
// runs out: the throwing forms throw std::bad_alloc, the others return null. The allocations
// that the C++ library makes for the player, as a string's growth, count and fail as the
// player's own do. Outside an armed run every allocation goes through, so that the fuzzer's
// and the test framework's own never fail. The memory comes from malloc, which the address
// sanitizer still watches; only its check that a block goes back by the form of delete that
// matches its new is lost in such a program.

#include <optional>

// Where the failing allocation is counted from: the run's first allocation, its last one
// (1 is the last), or a share of all it makes, in 1/65536 -- the last two known only from a
// run of the same input counted beforehand. A run makes most of its allocations in one phase
// or another; counted from either end or spread over the whole run, the failure reaches the
// load, the rendering, the screen and the writing of the output alike.
enum class AllocationAnchor { firstAllocation, lastAllocation, shareOfTheRun };
inline constexpr int kAllocationAnchorCount = static_cast<int>(AllocationAnchor::shareOfTheRun) + 1;
inline constexpr long kWholeRunShare = 65536;

struct AllocationFault {
  long occurrence = 1;
  AllocationAnchor anchor = AllocationAnchor::firstAllocation;
};

// Whether `fault` can be placed only once the run's allocations are counted.
bool needsCountedRun(const AllocationFault& fault);
// The fault counted from the run's first allocation, in a run that makes `allocations`.
AllocationFault countedFromTheStart(const AllocationFault& fault, long allocations);

// Counts the allocations from here on and fails the one `fault` names, if any.
void armAllocationFaults(std::optional<AllocationFault> fault);
// Every allocation passes on again; true when the planned one failed since the arming.
bool disarmAllocationFaults();

// The allocations that the armed run made so far.
long allocationsMade();
