#!/usr/bin/env python3
"""The Debian package that `cpack -G DEB` makes of the build folder: named zuwin, holding every
installed file under /usr with the permissions Debian expects, depending on the shared
libraries the programs link (as dpkg-shlibdeps computes them) and on libGL, and passing
lintian without an error or a warning.

Usage: debian_package_test.py BUILD_FOLDER
"""
import glob
import os
import subprocess
import sys
import tempfile

from installed_layout import INSTALLED_FILES, PROGRAMS, WINDOW_PROGRAMS, check

PACKAGE_PREFIX = "./usr/"
# Libraries the programs link, which only dpkg-shlibdeps puts into the dependencies, and libGL,
# which SDL opens at run time.
WANTED_DEPENDENCIES = {"libsdl2-2.0-0", "libpng16-16", "libstdc++6", "libgl1"}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def make_package(build_folder, directory):
    result = run(["cpack", "-G", "DEB", "-B", directory], cwd=build_folder)
    check(result.returncode == 0, "cpack failed: " + result.stdout + result.stderr)
    packages = glob.glob(os.path.join(directory, "zuwin_*.deb"))
    check(len(packages) == 1, "cpack made %s, not one zuwin_*.deb" % packages)
    return packages[0]


def check_the_contents(package):
    listing = run(["dpkg-deb", "--contents", package]).stdout.splitlines()
    entries = {line.split()[5]: line.split()[0] for line in listing}
    missing = [name for name in INSTALLED_FILES if PACKAGE_PREFIX + name not in entries]
    check(not missing, "the package lacks %s" % missing)
    for program in ["bin/" + program for program in PROGRAMS] + WINDOW_PROGRAMS:
        check(entries[PACKAGE_PREFIX + program] == "-rwxr-xr-x", program + " is not installed as 0755")
    odd = [name for name, mode in entries.items() if mode not in ("-rw-r--r--", "-rwxr-xr-x", "drwxr-xr-x", "lrwxrwxrwx")]
    check(not odd, "unusual permissions: %s" % odd)


def check_the_control_fields(package):
    fields = dict(line.split(": ", 1) for line in run(["dpkg-deb", "--field", package]).stdout.splitlines()
                  if ": " in line and not line.startswith(" "))
    check(fields.get("Package") == "zuwin", "the package is named %s" % fields.get("Package"))
    depends = {alternative.split()[0] for alternative in fields.get("Depends", "").split(", ")}
    check(WANTED_DEPENDENCIES <= depends, "Depends lacks %s: %s" % (sorted(WANTED_DEPENDENCIES - depends), depends))


def check_lintian(package):
    result = run(["lintian", "--fail-on", "error,warning", package])
    complaints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(result.returncode == 0 and not complaints, "lintian: " + result.stdout + result.stderr)


def main():
    build_folder = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as directory:
        package = make_package(build_folder, directory)
        check_the_contents(package)
        check_the_control_fields(package)
        check_lintian(package)
    print("3 passed, 0 failed")


if __name__ == "__main__":
    main()
