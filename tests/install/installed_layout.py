"""What an installation holds, relative to its prefix, and what the install tests share."""
import sys

PROGRAMS = ["zuwin-stereo", "zuwin-mono", "zuasm", "zudump"]
PLAYERS = ["zuwin-stereo", "zuwin-mono"]
# Each player runs its window as a program of its own, kept out of the programs' folder.
WINDOW_PROGRAMS = ["libexec/zuwin/%s-window" % player for player in PLAYERS]
ICON_NAME = "zuwin"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
WINDOW_ICON_SIZE = 64
SONG_MIME_TYPE = "audio/x-zu"
MIME_PACKAGE = "share/mime/packages/zuwin.xml"
DOCUMENT_FOLDER = "share/doc/zuwin"
# Each program's manual page, and the program whose --help it must cover.
MANUAL_PAGES = {"share/man/man1/%s.1.gz" % program: program for program in PROGRAMS}


def desktop_entry(player):
    return "share/applications/%s.desktop" % player


def icon_png(size):
    return "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, ICON_NAME)


INSTALLED_FILES = sorted(
    ["bin/" + program for program in PROGRAMS]
    + WINDOW_PROGRAMS
    + [desktop_entry(player) for player in PLAYERS]
    + [MIME_PACKAGE]
    + [icon_png(size) for size in ICON_SIZES]
    + ["share/icons/hicolor/scalable/apps/%s.svg" % ICON_NAME]
    + list(MANUAL_PAGES)
    + [DOCUMENT_FOLDER + "/" + name for name in ("README.md", "song-tools.md", "LICENSE", "copyright", "changelog.gz")])


def check(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)
