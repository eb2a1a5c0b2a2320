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

#include <array>
#include <optional>
#include <vector>

#include "system_call_faults.h"

// Where the failing allocation is counted from: the run's first allocation, its last one
// (1 is the last), a share of all it makes, in 1/65536, the first allocation of one of its
// call paths, a share of the distinct paths, in order of their first allocation, one of the
// run's system calls of the file layer (0 is the last allocation before it, 1 the first after
// it, -1 the one before the last), the failed system call of the run (1 is the first
// allocation after it), or the run's last system call before it told of its failure, the
// last of all in a run that told of none (0 is the last allocation before it, 1 the first
// after it) -- all but the first known only from a run of the same input counted
// beforehand. A run makes most of its allocations in one place or another, the screen's texts
// or the load's strings; counted from either end, spread over the run or over its call paths,
// the failure reaches every phase of a run and every place in it that allocates; counted from
// a system call, the few allocations that name a file, its partial file or a link's target
// around each step of a read or a write; counted from a failed call, the few allocations that
// tell of that failure, which a run makes only then. A failure of any kind -- a file that is
// missing, a folder or no regular file, a song or settings the player refuses, an output it
// must not write -- is found in the file the run has just read or was to write: counted from
// the run's last system call before it told of it, the few allocations that build the
// failure's text and pass it on, which the run makes in its last steps.
enum class AllocationAnchor {
  firstAllocation,
  lastAllocation,
  shareOfTheRun,
  shareOfTheCallPaths,
  aroundASystemCall,
  failedCall,
  failureBegan,
};
inline constexpr int kAllocationAnchorCount = static_cast<int>(AllocationAnchor::failureBegan) + 1;
inline constexpr long kWholeRunShare = 65536;

struct AllocationFault {
  long occurrence = 1;
  AllocationAnchor anchor = AllocationAnchor::firstAllocation;
  // Of a fault counted from a system call: the call, and its occurrence (from 1) in the run.
  WrappedCall call = WrappedCall::fopen;
  int callOccurrence = 1;
};

// The calls of each kind whose place among the allocations a counted run notes.
inline constexpr int kNotedCallsOfAKind = 16;

// Counts the allocations from here on and fails the one `fault` names, if any.
void armAllocationFaults(std::optional<AllocationFault> fault);
// Every allocation passes on again; true when the planned one failed since the arming.
bool disarmAllocationFaults();

// The allocations that the armed run made so far.
long allocationsMade();

// What a run made that failed no allocation: its allocations, the number (from 1) of the
// first allocation of each of its distinct call paths, in the run's order, the allocations it
// had made when a system call failed, if one did, those it had made at each of the first
// calls of each kind of the file layer (-1 for a call it did not make), and those it had made
// at its last call before it told of its failure (at its last call, if it told of none), if
// it made a call.
struct CountedAllocations {
  using MadeAtCalls = std::array<std::array<long, kNotedCallsOfAKind>, kWrappedCallCount>;
  long allocations = 0;
  std::vector<long> firstOfEachCallPath;
  std::optional<long> madeBeforeTheFailedCall;
  MadeAtCalls madeAtCalls = noCallsMade();
  std::optional<long> madeAtTheLastCall = std::nullopt;

  static MadeAtCalls noCallsMade() {
    MadeAtCalls none;
    for (auto& calls : none) calls.fill(-1);
    return none;
  }
};

// Counts the allocations from here on, and their call paths, failing none.
void armAllocationCounting();
// Tells the armed run that a system call has just failed (system_call_faults.h's listener).
void noteTheFailedCall();
// Tells the armed run that it makes the `occurrence`th call of a kind (system_call_faults.h's
// listener of every call).
void noteTheCall(WrappedCall call, int occurrence);
// Tells the counted runs how to see that the run has told of its failure: `failureTold`
// holds from then on (the player's error text is no longer empty); null for never. A counted
// run asks it at each of its system calls, and notes no later call once it holds.
void watchForTheFailure(bool (*failureTold)());
// After the counted run is disarmed: what it made.
CountedAllocations countedAllocations();

// Whether `fault` can be placed only once the run's allocations are counted.
bool needsCountedRun(const AllocationFault& fault);
// The fault counted from the run's first allocation, in a run that made `run`.
AllocationFault countedFromTheStart(const AllocationFault& fault, const CountedAllocations& run);
