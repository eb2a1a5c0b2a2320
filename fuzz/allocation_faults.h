#pragma once
// Memory that runs out, on the fuzzer's or a test's demand.
//
// A program linked with zuwin_wrap_allocations (allocation_faults.cmake) has the player's
// allocations go through the wrappers here: `operator new` and `operator new[]` (plain and
// aligned), their nothrow forms and calloc. Once armed, the `occurrence`th allocation (from 1)
// fails as the allocator fails when memory runs out: the throwing forms throw std::bad_alloc,
// the others return null. Only the program's own objects are wrapped (allocations inside the
// shared C++ library, as a string's growth, pass straight on), and outside an armed run every
// allocation passes on, so that the fuzzer's and the test framework's own never fail.

#include <optional>

struct AllocationFault {
  long occurrence = 1;
};

// Counts the allocations from here on and fails the one `fault` names, if any.
void armAllocationFaults(std::optional<AllocationFault> fault);
// Every allocation passes on again; true when the planned one failed since the arming.
bool disarmAllocationFaults();

// The allocations that the armed run made so far.
long allocationsMade();
