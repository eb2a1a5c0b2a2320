# The player is built twice from one source: a stereo and a mono variant, told apart by
# the compile definition ZUWIN_STEREO (1 or 0).
set(ZUWIN_VARIANTS stereo mono)

function(zuwin_variant_is_stereo variant out_var)
  if(variant STREQUAL "stereo")
    set(${out_var} 1 PARENT_SCOPE)
  else()
    set(${out_var} 0 PARENT_SCOPE)
  endif()
endfunction()

# zuwin_variant_library(NAME <name> SOURCES ... [LINKS ...] [VARIANT_LINKS ...])
# Adds one static library per variant, zuwin_<name>_<variant>. LINKS are linked as they are;
# VARIANT_LINKS name other variant libraries by their base name (linked as <base>_<variant>).
# The public include root is src/; a module's internal headers live in its own
# internal/ folder, which only the module itself sees.
function(zuwin_variant_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS;VARIANT_LINKS" ${ARGN})
  foreach(variant IN LISTS ZUWIN_VARIANTS)
    set(target zuwin_${ARG_NAME}_${variant})
    zuwin_variant_is_stereo(${variant} stereo)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target}
      PUBLIC ${PROJECT_SOURCE_DIR}/src
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
    target_compile_definitions(${target} PUBLIC ZUWIN_STEREO=${stereo})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    foreach(base IN LISTS ARG_VARIANT_LINKS)
      target_link_libraries(${target} PUBLIC ${base}_${variant})
    endforeach()
  endforeach()
endfunction()

# zuwin_library(NAME <name> SOURCES ... [LINKS ...]): one static library shared by both variants.
function(zuwin_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  set(target zuwin_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC ${PROJECT_SOURCE_DIR}/src
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()
