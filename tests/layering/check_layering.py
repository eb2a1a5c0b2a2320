#!/usr/bin/env python3
"""Keeps the dependencies between the modules of src/ pointing down.

The modules stand in levels, top to bottom: app; playback; driver and display; synth; common
and platform. A file may include headers of its own module and of the levels below its own,
never of a level above; the modules of one level keep apart, but for the headers listed in
SHARED_WITHIN_A_LEVEL. The platform module is the front end over the core as well as a set of
plain helpers: its files may include anything, while the other modules may include only its
plain helpers. No file outside the platform module includes the SDL, Dear ImGui or OpenGL
headers.

Usage: check_layering.py SRC_DIRECTORY
Prints each offending include and exits with status 1 when there is any.
"""
import pathlib
import re
import sys

MODULE_LEVELS = {
    "app": 4,
    "playback": 3,
    "driver": 2,
    "display": 2,
    "synth": 1,
    "common": 0,
    "platform": 0,
}
# (including module, included header) pairs allowed between two modules of one level.
SHARED_WITHIN_A_LEVEL = {
    ("driver", "display/display_frame.h"),  # the driver records one display frame per tick
}
FRONT_END_MODULE = "platform"
PLAIN_PLATFORM_HELPERS = {
    "platform/file_system.h",
    "platform/interruption.h",
    "platform/large_pages.h",
    "platform/png_image.h",
    "platform/terminal.h",
    "platform/text_encoding.h",
    "platform/worker_processes.h",
}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}

INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
# SDL2/SDL.h, SDL.h, imgui.h, backends/imgui_impl_sdl.h, GL/gl.h, GLES3/gl3.h, glad/gl.h ...
GRAPHICS_LIBRARY_HEADER = re.compile(
    r"(^|/)(sdl|imgui)[^/]*$|(^|/)(sdl\d*|imgui)/|^(gl|gles\d*|glad|khr|opengl)/", re.IGNORECASE)


def module_of_header(header):
    """The module a header path such as "driver/sound_driver.h" names, or None."""
    first, separator, _ = header.partition("/")
    return first if separator and first in MODULE_LEVELS else None


def include_fault(module, header):
    """Why `module` may not include `header`, or None when it may."""
    if GRAPHICS_LIBRARY_HEADER.search(header):
        return None if module == FRONT_END_MODULE else "only the platform module uses SDL, Dear ImGui and OpenGL"
    included = module_of_header(header)
    if included is None or included == module or module == FRONT_END_MODULE:
        return None
    if included == FRONT_END_MODULE:
        return None if header in PLAIN_PLATFORM_HELPERS else "only the platform module's plain helpers may be included"
    if MODULE_LEVELS[included] > MODULE_LEVELS[module]:
        return f"{included} stands above {module}"
    if MODULE_LEVELS[included] == MODULE_LEVELS[module] and (module, header) not in SHARED_WITHIN_A_LEVEL:
        return f"{included} and {module} stand on one level and keep apart"
    return None


def file_faults(source_root, path):
    """The faults of one source file, as printable lines."""
    relative = path.relative_to(source_root)
    module = relative.parts[0]
    if module not in MODULE_LEVELS:
        return [f"{relative}: {module} is no known module; give it a level in {pathlib.Path(__file__).name}"]
    faults = []
    for header in INCLUDE_LINE.findall(path.read_text(encoding="utf-8", errors="replace")):
        fault = include_fault(module, header)
        if fault:
            faults.append(f"{relative}: includes {header}: {fault}")
    return faults


def layering_faults(source_root):
    """The faults of every source file in the modules under `source_root`."""
    faults = []
    for path in sorted(source_root.rglob("*")):
        in_a_module = len(path.relative_to(source_root).parts) > 1
        if in_a_module and path.is_file() and path.suffix in SOURCE_SUFFIXES:
            faults.extend(file_faults(source_root, path))
    return faults


def main(arguments):
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = layering_faults(pathlib.Path(arguments[1]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
