# cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<header> -DFUNCTION=<name> -P write_byte_array_source.cmake
# Writes a C++ source whose function `std::span<const std::uint8_t> <name>()`, declared in
# <header>, returns the bytes of the input file.
set(hex_digits_per_line 32)

file(READ ${INPUT} hex HEX)
string(REPEAT "[0-9a-f]" ${hex_digits_per_line} line_of_hex_digits)
string(REGEX REPLACE "(${line_of_hex_digits})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name ${INPUT} NAME)
file(WRITE ${OUTPUT} "// Made at build time from ${input_name}.
#include \"${HEADER}\"

namespace {

constexpr std::uint8_t kBytes[] = {
    ${bytes}
};

}  // namespace

std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }
")
