#!/usr/bin/env python3
"""Exporting a WAV where nothing, a file or a folder already has its name, as a user without
privileges meets it: one row a case, each in a fresh folder, with the exit status, a part of
its messages, and afterwards each file's mode, link count, owner and content -- the new WAV,
or the old content that had to survive.

The rows run as nobody (65534) through setpriv when the test runs as root, as CI does; run
by anyone else, they run as that user and the rows that need a file of another owner are
skipped. The program is copied into the rows' own folder first, so that nobody can run it
wherever the build is. Writing is the same code in every program, so one program is enough.

Usage: output_writing_test.py PROGRAM
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile

NOBODY = 65534
SUPERUSER = 0
USER_MASK = 0o022
OLD = b"old"
# The song: a header (version 4, no companion, no samples, no loop markers, a stream
# instrument), a PSG tone, 120 ticks and the end.
SONG = (bytes([0x40, 0x00, 0x08, 0, 0, 0]) + b"\x81\x40" * 21 + b" " * 8 + bytes([0, 0, 0x10, 0])
        + bytes([0x40, 0xFE, 0x48, 0x0F]) + bytes([0xFF]) * 120 + bytes([0xFE]))
NEW = "the WAV"
CREATE_FAILED = "could not create file: %s : ファイルを作成できませんでした"


class File:
    def __init__(self, content=OLD, mode=0o644, other_owner=False):
        self.content, self.mode, self.other_owner = content, mode, other_owner


class HardLink:
    def __init__(self, target):
        self.target = target


class Link:
    def __init__(self, target):
        self.target = target


class Folder:
    def __init__(self, mode=0o755, other_owner=False):
        self.mode, self.other_owner = mode, other_owner


class Expect:
    """A file afterwards: NEW, OLD, a Folder, or None (absent); for a file its mode, number of
    links and whether another user still owns it."""
    def __init__(self, content, mode=None, links=1, other_owner=False):
        self.content, self.mode, self.links, self.other_owner = content, mode, links, other_owner


class Case:
    def __init__(self, name, files, arguments, status, message, after, folder="."):
        self.name, self.files, self.arguments = name, files, arguments
        self.status, self.message, self.after, self.folder = status, message, after, folder

    def needs_another_user(self):
        return any(getattr(entry, "other_owner", False) for entry in self.files.values())


CASES = [
    Case("nothing there yet", {"tune.zu": File(SONG)}, ["--export", "tune.zu"], 0, "wrote tune.wav",
         {"tune.wav": Expect(NEW, 0o644)}),
    Case("a write-protected WAV", {"tune.zu": File(SONG), "tune.wav": File(mode=0o444)}, ["--export", "tune.zu"], 1,
         "tune.wav: " + CREATE_FAILED % "Permission denied", {"tune.wav": Expect(OLD, 0o444)}),
    Case("a WAV only its owner and group may read", {"tune.zu": File(SONG), "tune.wav": File(mode=0o640)},
         ["--export", "tune.zu"], 0, "wrote tune.wav", {"tune.wav": Expect(NEW, 0o640)}),
    Case("a WAV with two names", {"tune.zu": File(SONG), "tune.wav": File(mode=0o664), "kept.wav": HardLink("tune.wav")},
         ["--export", "tune.zu"], 0, "wrote tune.wav",
         {"tune.wav": Expect(NEW, 0o664, links=2), "kept.wav": Expect(NEW, 0o664, links=2)}),
    Case("a folder in the WAV's place", {"tune.zu": File(SONG), "tune.wav": Folder()}, ["--export", "tune.zu"], 1,
         "tune.wav: " + CREATE_FAILED % "Is a directory", {"tune.wav": Expect(Folder())}),
    Case("-o naming a folder puts the WAV in it", {"tune.zu": File(SONG), "out": Folder()},
         ["--export", "tune.zu", "-o", "out"], 0, "wrote out/tune.wav", {"out/tune.wav": Expect(NEW, 0o644)}),
    Case("a writable WAV in a read-only folder",
         {"songs": Folder(), "songs/tune.zu": File(SONG), "songs/tune.wav": File(mode=0o640), "songs/": Folder(0o555)},
         ["--export", "tune.zu"], 0, "wrote tune.wav", {"songs/tune.wav": Expect(NEW, 0o640)}, folder="songs"),
    Case("no WAV in a read-only folder", {"songs": Folder(), "songs/tune.zu": File(SONG), "songs/": Folder(0o555)},
         ["--export", "tune.zu"], 1, "tune.wav: " + CREATE_FAILED % "Permission denied", {"songs/tune.wav": None},
         folder="songs"),
    Case("a folder that does not exist", {"tune.zu": File(SONG)}, ["--export", "tune.zu", "-o", "absent/tune.wav"], 1,
         "absent/tune.wav: " + CREATE_FAILED % "No such file or directory", {"absent": None}),
    Case("a link to a write-protected WAV", {"tune.zu": File(SONG), "old.wav": File(mode=0o444), "link.wav": Link("old.wav")},
         ["--export", "tune.zu", "-o", "link.wav"], 1, "link.wav: " + CREATE_FAILED % "Permission denied",
         {"old.wav": Expect(OLD, 0o444), "link.wav": Expect(OLD, 0o444)}),
    Case("another user's writable WAV in a shared folder",
         {"shared": Folder(), "shared/tune.zu": File(SONG), "shared/tune.wav": File(mode=0o666, other_owner=True),
          "shared/": Folder(0o1777, other_owner=True)},
         ["--export", "tune.zu"], 0, "wrote tune.wav", {"shared/tune.wav": Expect(NEW, 0o666, other_owner=True)},
         folder="shared"),
]


class Users:
    """Who runs the rows, and who owns the files of 'another user'."""
    def __init__(self):
        self.as_root = os.geteuid() == SUPERUSER
        self.user = NOBODY if self.as_root else os.geteuid()
        self.group = NOBODY if self.as_root else os.getegid()

    def command(self, program, arguments):
        prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] if self.as_root else []
        return prefix + [program, *arguments]

    def give(self, path, other_owner):
        if self.as_root:
            owner = SUPERUSER if other_owner else self.user
            os.lchown(path, owner, SUPERUSER if other_owner else self.group)


def make_files(users, directory, files):
    """Makes the files in order; a name that ends in '/' sets the mode of a folder made
    before, once its files are in it."""
    for name, entry in files.items():
        path = os.path.join(directory, name)
        if isinstance(entry, Folder):
            if not name.endswith("/"):
                os.mkdir(path)
            users.give(path, entry.other_owner)
            os.chmod(path, entry.mode)
        elif isinstance(entry, HardLink):
            os.link(os.path.join(directory, entry.target), path)
        elif isinstance(entry, Link):
            os.symlink(entry.target, path)
        else:
            with open(path, "wb") as file:
                file.write(entry.content)
            users.give(path, entry.other_owner)
            os.chmod(path, entry.mode)


def check_file(users, directory, name, expected, new_digest):
    path = os.path.join(directory, name)
    if expected is None:
        return [] if not os.path.lexists(path) else ["%s should not exist" % name]
    if not os.path.exists(path):
        return ["%s is missing" % name]
    if isinstance(expected.content, Folder):
        return [] if os.path.isdir(path) else ["%s is no longer a folder" % name]
    status = os.stat(path)
    problems = []
    with open(path, "rb") as file:
        data = file.read()
    if expected.content is NEW and hashlib.sha256(data).hexdigest() != new_digest:
        problems.append("%s is not the new WAV (%d bytes)" % (name, len(data)))
    if expected.content is OLD and data != OLD:
        problems.append("%s lost its old content" % name)
    if stat.S_IMODE(status.st_mode) != expected.mode:
        problems.append("%s has mode %o, not %o" % (name, stat.S_IMODE(status.st_mode), expected.mode))
    if status.st_nlink != expected.links:
        problems.append("%s has %d links, not %d" % (name, status.st_nlink, expected.links))
    owner = SUPERUSER if expected.other_owner else users.user
    if status.st_uid != owner:
        problems.append("%s belongs to %d, not %d" % (name, status.st_uid, owner))
    return problems


def leftovers(directory):
    return [os.path.join(folder, name) for folder, _, names in os.walk(directory)
            for name in names if name.endswith(".partial")]


def run_case(users, program, base, case, new_digest):
    directory = os.path.join(base, "row")
    os.mkdir(directory)
    users.give(directory, False)
    try:
        make_files(users, directory, case.files)
        process = subprocess.run(users.command(program, case.arguments), cwd=os.path.join(directory, case.folder),
                                 env=dict(os.environ, LANG="C.UTF-8"), capture_output=True, timeout=120)
        problems = []
        if process.returncode != case.status:
            problems.append("exit status %d, not %d" % (process.returncode, case.status))
        error_text = process.stderr.decode("utf-8", "replace")
        if case.message not in error_text + process.stdout.decode("utf-8", "replace"):
            problems.append("the messages lack %r" % case.message)
        for name, expected in case.after.items():
            problems += check_file(users, directory, name, expected, new_digest)
        problems += ["%s is left behind" % name for name in leftovers(directory)]
        if problems:
            problems.append("stderr: %s" % error_text)
        return problems
    finally:
        remove_tree(directory)


def remove_tree(directory):
    """Removes a row's folder, read-only folders too."""
    for folder, _, _ in os.walk(directory):
        os.chmod(folder, 0o755)
    shutil.rmtree(directory)


def the_new_wav(users, program, base):
    """The digest of the WAV that every row that writes must leave, made where nothing is in
    the way."""
    case = Case("reference", {"tune.zu": File(SONG)}, ["--export", "tune.zu"], 0, "", {})
    directory = os.path.join(base, "reference")
    os.mkdir(directory)
    users.give(directory, False)
    make_files(users, directory, case.files)
    process = subprocess.run(users.command(program, case.arguments), cwd=directory, capture_output=True)
    if process.returncode != 0:
        print("FAILED: the program cannot run as user %d: %s" % (users.user, process.stderr.decode("utf-8", "replace")))
        sys.exit(1)
    with open(os.path.join(directory, "tune.wav"), "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    remove_tree(directory)
    return digest


def main():
    users = Users()
    os.umask(USER_MASK)
    base = tempfile.mkdtemp(prefix="zuwin-output-writing-")
    try:
        os.chmod(base, 0o755)
        users.give(base, False)
        program = os.path.join(base, os.path.basename(sys.argv[1]))
        shutil.copy(sys.argv[1], program)
        new_digest = the_new_wav(users, program, base)
        failed = skipped = 0
        for case in CASES:
            if case.needs_another_user() and not users.as_root:
                skipped += 1
                print("skipped: %s (it needs a file of another user, so the test must run as root)" % case.name)
                continue
            problems = run_case(users, program, base, case, new_digest)
            if problems:
                failed += 1
                print("FAILED: %s\n  %s" % (case.name, "\n  ".join(problems)))
        print("%d passed, %d failed, %d skipped" % (len(CASES) - failed - skipped, failed, skipped))
        sys.exit(1 if failed else 0)
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
