# The fuzzers' fault injectors, linked into a fuzzer or a test.

# zuwin_link_fault_injector(TARGET SOURCE SYMBOL...): links TARGET with the fault injector in
# fuzz/SOURCE, the program's calls of each SYMBOL going through its wrapper (__wrap_SYMBOL).
function(zuwin_link_fault_injector target source)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/${source})
  foreach(symbol IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${symbol}")
  endforeach()
endfunction()

# zuwin_wrap_system_calls(TARGET): the failing system calls of system_call_faults.cpp.
function(zuwin_wrap_system_calls target)
  zuwin_link_fault_injector(${target} system_call_faults.cpp
    fopen fread ferror fwrite fflush fclose rename stat lstat fstat open close fsync fchmod fchown fdopen
    readlink faccessat opendir)
endfunction()

# zuwin_wrap_allocations(TARGET): the allocation failures of allocation_faults.cpp. Its
# operator new and delete replace the C++ library's (and the sanitizer's), so that every
# allocation of the program goes through them, those the C++ library makes for it -- a
# string's growth, a path's parts -- included; the player's calls of calloc go through its
# wrapper.
function(zuwin_wrap_allocations target)
  zuwin_link_fault_injector(${target} allocation_faults.cpp calloc)
endfunction()
