# Builds for hunting memory and undefined-behaviour faults.
#
# ZUWIN_SANITIZE: everything (libraries, programs, tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first fault aborts the program. ZUWIN_SANITIZERS narrows the
# list: a build for measuring the fuzzers' coverage takes `address` alone, because every check
# of UndefinedBehaviorSanitizer adds a block for its report (which only a fault reaches) and the
# fuzzers would count it as a path of the program; AddressSanitizer's checks come after the
# counters and add none.
# ZUWIN_BUILD_FUZZERS: the libFuzzer programs of fuzz/ (clang, with ZUWIN_SANITIZE). Everything
# is then built with edge-coverage counters, so that the fuzzers see which paths an input
# reaches; the sanitizer runtime serves them in the other programs. Comparisons are not traced:
# in the per-sample loops of the synthesis that tracing made each run ten times slower, and
# the opcodes and setting keys it would help to guess are single bytes or in the seeds.
option(ZUWIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(ZUWIN_SANITIZERS "address,undefined" CACHE STRING "The sanitizers of ZUWIN_SANITIZE, as -fsanitize takes them")
option(ZUWIN_BUILD_FUZZERS "Build the libFuzzer programs (clang only)" OFF)
# ZUWIN_PROCESSOR_BUILDS: the hot loops of the synthesis are built twice, for AVX2 processors
# and for the baseline, and the program picks one as it starts ([[gnu::target_clones]]). OFF
# builds them once, for the baseline processor, which this machine would otherwise never run:
# the sanitizers and fuzzers then check the baseline loops, and the loops' coverage counters
# are those of code that runs (see src/synth/internal/processor_builds.h).
option(ZUWIN_PROCESSOR_BUILDS "Build the hot loops for AVX2 and baseline processors, picked at start" ON)

if(ZUWIN_SANITIZE)
  add_compile_options(-fsanitize=${ZUWIN_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZUWIN_SANITIZERS})
endif()

if(ZUWIN_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZUWIN_BUILD_FUZZERS needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT ZUWIN_SANITIZE)
    message(FATAL_ERROR "ZUWIN_BUILD_FUZZERS needs ZUWIN_SANITIZE=ON")
  endif()
  add_compile_options(-fsanitize-coverage=inline-8bit-counters,pc-table)
endif()

if(NOT ZUWIN_PROCESSOR_BUILDS)
  add_compile_definitions(ZUWIN_ONE_PROCESSOR_BUILD)
endif()
