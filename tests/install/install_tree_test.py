#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix, checked the way a desktop reads it: every file in
its place, the desktop entries valid and pointing at the installed program, icon and song
type, the MIME package understood by update-mime-database, the manual pages rendered without
a warning and covering every option of their program's --help, the changelog naming the
programs' version, and the installed player's window carrying the icon and the window class
that its desktop entry names (on an Xvfb display of its own).

Usage: install_tree_test.py BUILD_FOLDER
"""
import configparser
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from display_server import run_on_own_display
from installed_layout import (DOCUMENT_FOLDER, ICON_NAME, ICON_SIZES, INSTALLED_FILES, MANUAL_PAGES, MIME_PACKAGE,
                              PLAYERS, PROGRAMS, SONG_MIME_TYPE, WINDOW_ICON_SIZE, WINDOW_PROGRAMS, check, desktop_entry,
                              icon_png)

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
XVFB_SCREEN = "1024x768x24"
WINDOW_TIMEOUT_SECONDS = 60
# An option of a --help text: "--loop", "-o"; not the "-" of "16-bit" or "-0.3".
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def check_every_file_is_installed(prefix):
    missing = [name for name in INSTALLED_FILES if not os.path.isfile(os.path.join(prefix, name))]
    check(not missing, "not installed: %s" % missing)
    for program in ["bin/" + program for program in PROGRAMS] + WINDOW_PROGRAMS:
        check(os.access(os.path.join(prefix, program), os.X_OK), program + " is not executable")


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG file such as rsvg-convert writes."""
    with open(path, "rb") as file:
        data = file.read()
    check(data.startswith(PNG_SIGNATURE), path + " is not a PNG file")
    position, compressed = len(PNG_SIGNATURE), b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check((depth, colour_type, interlace) == (8, 6, 0), path + " is not plain 8-bit RGBA")
        elif kind == b"IDAT":
            compressed += body
        position += length + 12
    return width, height, unfilter_rows(zlib.decompress(compressed), width, height)


def unfilter_rows(raw, width, height):
    bytes_per_pixel, stride = 4, width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        filter_type, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            up = previous[i]
            up_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            if filter_type == 1:
                row[i] = (row[i] + left) & 0xFF
            elif filter_type == 2:
                row[i] = (row[i] + up) & 0xFF
            elif filter_type == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif filter_type == 4:
                estimate = left + up - up_left
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - up_left), 2, up_left))[2]
                row[i] = (row[i] + nearest) & 0xFF
        rows.append(bytes(row))
        previous = row
    return rows


def check_the_icon_sizes(prefix):
    for size in ICON_SIZES:
        width, height, _ = read_png(os.path.join(prefix, icon_png(size)))
        check((width, height) == (size, size), "%s is %d x %d" % (icon_png(size), width, height))


def read_desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def check_the_desktop_entries(prefix):
    paths = [os.path.join(prefix, desktop_entry(player)) for player in PLAYERS]
    result = run(["desktop-file-validate", *paths])
    check(result.returncode == 0 and not result.stdout.strip(), "desktop-file-validate: " + result.stdout + result.stderr)
    for player, path in zip(PLAYERS, paths):
        entry = read_desktop_entry(path)
        check(entry["Exec"] == player + " %F", "%s: Exec must pass the chosen files to %s" % (path, player))
        check(entry["Icon"] == ICON_NAME, "%s: Icon must be the installed %s" % (path, ICON_NAME))
        check(SONG_MIME_TYPE in entry["MimeType"].split(";"), "%s: MimeType lacks %s" % (path, SONG_MIME_TYPE))
        check(set(entry["Categories"].split(";")) >= {"AudioVideo", "Audio", "Player"}, path + ": Categories")
        for key in ("GenericName", "Comment"):
            check(key in entry and key + "[ja]" in entry, "%s: %s needs English and Japanese" % (path, key))


def check_the_mime_package(prefix):
    package = os.path.join(prefix, MIME_PACKAGE)
    result = run(["xmllint", "--noout", package])
    check(result.returncode == 0 and not result.stderr, "xmllint: " + result.stderr)
    mime_folder = os.path.join(prefix, "share/mime")
    result = run(["update-mime-database", mime_folder])
    check(result.returncode == 0, "update-mime-database: " + result.stderr)
    with open(os.path.join(mime_folder, "globs2"), encoding="utf-8") as file:
        globs = [line.strip().split(":")[1:] for line in file if not line.startswith("#")]
    check([SONG_MIME_TYPE, "*.zu"] in globs, "the database does not map *.zu to " + SONG_MIME_TYPE)
    with open(os.path.join(mime_folder, "types"), encoding="utf-8") as file:
        check(file.read().split() == [SONG_MIME_TYPE], "the package must define exactly " + SONG_MIME_TYPE)


def options_of(help_text):
    return set(OPTION.findall(help_text))


def check_the_manual_pages(prefix):
    environment = dict(os.environ, LC_ALL="C", MANWIDTH="80")
    for page, program in MANUAL_PAGES.items():
        path = os.path.join(prefix, page)
        rendered = run(["man", "--warnings", "-l", path], env=environment)
        check(rendered.returncode == 0 and not rendered.stderr, "man %s: %s" % (page, rendered.stderr))
        help_text = run([os.path.join(prefix, "bin", program), "--help"]).stdout
        documented = options_of(rendered.stdout)
        check(options_of(help_text) <= documented,
              "%s lacks options of %s --help: %s" % (page, program, sorted(options_of(help_text) - documented)))
        names = run(["lexgrog", path], env=environment).stdout
        check('"%s - ' % program in names, "%s gives no whatis entry for %s: %s" % (page, program, names))


def check_the_changelog_names_the_version(prefix):
    version = run([os.path.join(prefix, "bin", PROGRAMS[0]), "--version"]).stdout.split()[-1]
    with gzip.open(os.path.join(prefix, DOCUMENT_FOLDER, "changelog.gz"), "rt", encoding="utf-8") as file:
        first_line = file.readline()
    check(first_line.startswith("zuwin (%s)" % version), "the changelog's first entry is not %s: %s" % (version, first_line))


def window_properties(program, directory):
    """WM_CLASS and _NET_WM_ICON (as numbers) of the player's window on a fresh Xvfb display."""
    script = ('"%s" & player=$!; window=$(xdotool search --sync --pid $player | head -1); '
              'xprop -id "$window" WM_CLASS; xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON; '
              'kill $player; wait $player' % program)
    result = run_on_own_display(["timeout", str(WINDOW_TIMEOUT_SECONDS), "sh", "-c", script], XVFB_SCREEN,
                                dict(os.environ, SDL_AUDIODRIVER="dummy"), cwd=directory)
    check("_NET_WM_ICON = " in result.stdout, "the window has no icon: %s %s" % (result.stdout, result.stderr))
    window_class = result.stdout.split("WM_CLASS(STRING) = ")[1].splitlines()[0].replace('"', "").split(", ")
    icon = [int(number) for number in result.stdout.split("_NET_WM_ICON = ")[1].split(",")]
    return window_class, icon


def argb_pixels(rows):
    return [red << 16 | green << 8 | blue | alpha << 24
            for row in rows for red, green, blue, alpha in zip(row[0::4], row[1::4], row[2::4], row[3::4])]


def check_the_window_icon_and_class(prefix, directory):
    player = PLAYERS[0]
    window_class, icon = window_properties(os.path.join(prefix, "bin", player), directory)
    wanted_class = read_desktop_entry(os.path.join(prefix, desktop_entry(player)))["StartupWMClass"]
    check(wanted_class in window_class, "the window's class %s is not the entry's %s" % (window_class, wanted_class))
    width, height, rows = read_png(os.path.join(prefix, icon_png(WINDOW_ICON_SIZE)))
    check(icon[:2] == [width, height], "the window's icon is %s, not %d x %d" % (icon[:2], width, height))
    check(icon[2:] == argb_pixels(rows), "the window's icon is not the installed %d x %d icon" % (width, height))


def main():
    build_folder = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as directory:
        prefix = os.path.join(directory, "prefix")
        result = run(["cmake", "--install", build_folder, "--prefix", prefix])
        check(result.returncode == 0, "cmake --install failed: " + result.stderr)
        check_every_file_is_installed(prefix)
        check_the_icon_sizes(prefix)
        check_the_desktop_entries(prefix)
        check_the_mime_package(prefix)
        check_the_manual_pages(prefix)
        check_the_changelog_names_the_version(prefix)
        check_the_window_icon_and_class(prefix, directory)
    print("7 passed, 0 failed")


if __name__ == "__main__":
    main()
