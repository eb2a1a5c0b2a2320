# zuwin_wrap_system_calls(TARGET): links TARGET with the fault injector of
# system_call_faults.cpp, the player's calls of each of these going through its wrapper.
set(ZUWIN_WRAPPED_SYSTEM_CALLS
  fopen fread ferror fwrite fflush fclose rename stat lstat fstat open close fsync fchmod fchown fdopen
  readlink faccessat opendir)

function(zuwin_wrap_system_calls target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/system_call_faults.cpp)
  foreach(call IN LISTS ZUWIN_WRAPPED_SYSTEM_CALLS)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
  endforeach()
endfunction()
