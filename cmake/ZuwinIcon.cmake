# The programs' icon is drawn once, as SVG; its PNG sizes are rendered from the drawing at
# build time with rsvg-convert (librsvg2-bin).
set(ZUWIN_ICON_DRAWING ${PROJECT_SOURCE_DIR}/packaging/zuwin.svg)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

# zuwin_render_icon(SIZE <pixels> OUTPUT <png>): a rule that renders the icon as a square PNG.
function(zuwin_render_icon)
  cmake_parse_arguments(ARG "" "SIZE;OUTPUT" "" ${ARGN})
  get_filename_component(folder ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} --width ${ARG_SIZE} --height ${ARG_SIZE} --output ${ARG_OUTPUT} ${ZUWIN_ICON_DRAWING}
    DEPENDS ${ZUWIN_ICON_DRAWING}
    COMMENT "Rendering the ${ARG_SIZE} x ${ARG_SIZE} icon"
    VERBATIM)
endfunction()

# zuwin_compiled_icon(SIZE <pixels> HEADER <header> FUNCTION <name> OUTPUT <source>): a rule
# that writes a C++ source whose function `std::span<const std::uint8_t> <name>()`, declared
# in <header>, returns the PNG file of the icon at that size.
function(zuwin_compiled_icon)
  cmake_parse_arguments(ARG "" "SIZE;HEADER;FUNCTION;OUTPUT" "" ${ARGN})
  get_filename_component(folder ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(name ${ARG_OUTPUT} NAME_WLE)
  set(png ${folder}/${name}.png)
  zuwin_render_icon(SIZE ${ARG_SIZE} OUTPUT ${png})
  set(writer ${PROJECT_SOURCE_DIR}/cmake/write_byte_array_source.cmake)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${png} -DOUTPUT=${ARG_OUTPUT} -DHEADER=${ARG_HEADER}
            -DFUNCTION=${ARG_FUNCTION} -P ${writer}
    DEPENDS ${png} ${writer}
    COMMENT "Compiling in the ${ARG_SIZE} x ${ARG_SIZE} icon"
    VERBATIM)
endfunction()
