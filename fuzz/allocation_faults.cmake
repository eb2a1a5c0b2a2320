# zuwin_wrap_allocations(TARGET): links TARGET with the allocation failures of
# allocation_faults.cpp: its operator new and delete replace the C++ library's (and the
# sanitizer's), so that every allocation of the program goes through them, those the C++
# library makes for it -- a string's growth, a path's parts -- included; the player's calls
# of calloc go through its wrapper.
set(ZUWIN_WRAPPED_ALLOCATIONS calloc)

function(zuwin_wrap_allocations target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/allocation_faults.cpp)
  foreach(symbol IN LISTS ZUWIN_WRAPPED_ALLOCATIONS)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${symbol}")
  endforeach()
endfunction()
