#pragma once
// Large memory pages for the big buffers that are written from start to end: one page fault
// then maps 2 MB instead of 4 KB.

#include <cstddef>

// Asks the system to back the whole large pages inside [start, start + length) with large
// pages as they are first touched. Where the system has no large pages, or keeps them for
// itself, nothing changes: the memory works as before either way.
void preferLargePages(void* start, std::size_t length);
