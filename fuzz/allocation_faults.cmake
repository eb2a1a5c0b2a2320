# zuwin_wrap_allocations(TARGET): links TARGET with the allocation failures of
# allocation_faults.cpp, the player's allocations going through its wrappers.
set(ZUWIN_WRAPPED_ALLOCATIONS
  _Znwm _Znam _ZnwmSt11align_val_t _ZnamSt11align_val_t _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t calloc)

function(zuwin_wrap_allocations target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/allocation_faults.cpp)
  foreach(symbol IN LISTS ZUWIN_WRAPPED_ALLOCATIONS)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${symbol}")
  endforeach()
endfunction()
