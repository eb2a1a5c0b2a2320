#!/usr/bin/env python3
"""The command lines of zuasm and zudump, one table row at a time. Each row runs one program
(or a few, one after the other) in a fresh folder that holds the row's files, then checks the
last program's exit status and standard error, the files the row expects afterwards, and that
no other file came or went (no ".partial" file is left behind).

Usage: tools_cli_test.py ZUASM ZUDUMP DEMO_SONG_FOLDER
"""
import hashlib
import os
import re
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import wave
from dataclasses import dataclass, field

TINY_SOURCE = "psg 0, 1\n"
TINY_SONG_BYTES = 62  # header and empty tables 60, the PSG write 2
SAMPLED_SOURCE = "companion S\nwave W shape sine\npsg 0, 1\n"
SAMPLED_SONG_BYTES = 70  # one sample entry more
BLOCK_BYTES = 256
FILE_SIZE_LIMIT = 32  # bytes a program may write, for the rows whose write fails half-way


def tiny_song_with_samples(companion):
    """A song of one sample in the companion file `companion`, made without the tools."""
    header = bytes([0x40, 0x00, 0x08, 0, 0, 0]) + b"\x81\x40" * 21 + companion.ljust(8).encode()
    sample_table = bytes([1]) + struct.pack("<HBB", 1, 245, 0) + b"S   "
    return header + sample_table + bytes([0, 0x10, 0]) + bytes([0x40, 0x01])


def wav_bytes():
    with tempfile.TemporaryFile() as file:
        with wave.open(file, "wb") as writer:
            writer.setnchannels(1)
            writer.setsampwidth(2)
            writer.setframerate(15700)
            writer.writeframes(struct.pack("<4h", 0, 8000, -8000, 0))
        file.seek(0)
        return file.read()


# ---- What a folder holds before a row ----

@dataclass
class Copy:
    source: str  # a file of the demo song folder


@dataclass
class Symlink:
    target: str


class Folder:
    pass


class Fifo:
    pass


# ---- What a row expects afterwards ----

@dataclass
class Size:
    bytes: int


@dataclass
class SameAs:
    demo_file: str  # the same bytes as this file of the demo song folder


@dataclass
class Holds:
    content: bytes


@dataclass
class LinkTo:
    target: str


@dataclass
class FifoReceived:
    bytes: int  # still a FIFO, and a reader got this many bytes through it


class Absent:
    pass


class CharacterDevice:
    pass


@dataclass
class Run:
    program: str  # "zuasm" or "zudump"
    arguments: list
    stdout_to: str = None  # a file of the folder that takes standard output


@dataclass
class Row:
    name: str
    runs: list
    status: int
    stderr: str = ""
    stdout: str = None  # a regular expression that standard output must match
    before: dict = field(default_factory=dict)
    after: dict = field(default_factory=dict)
    file_size_limit: bool = False


def zuasm(*arguments, **options):
    return Run("zuasm", list(arguments), **options)


def zudump(*arguments, **options):
    return Run("zudump", list(arguments), **options)


TINY = {"tiny.zus": TINY_SOURCE}
TINY_UNCHANGED = {"tiny.zus": Holds(TINY_SOURCE.encode())}
USAGE_HINT = "for more information"

ROWS = [
    # Conventions of both programs.
    Row("zuasm --help", [zuasm("--help")], 0, stdout=r"(?s).*Usage: zuasm .*--output.*--version"),
    Row("zudump --help", [zudump("--help")], 0, stdout=r"(?s).*Usage: zudump .*--output.*--version"),
    Row("zuasm --version", [zuasm("--version")], 0, stdout=r"zuasm \d+\.\d+\.\d+\n$"),
    Row("zudump --version", [zudump("--version")], 0, stdout=r"zudump \d+\.\d+\.\d+\n$"),
    Row("--opt=value", [zuasm("tiny.zus", "--output=out.zu")], 0, before=TINY, after={"out.zu": Size(TINY_SONG_BYTES)}),
    Row("-o value over an older file", [zuasm("tiny.zus", "-o", "out.zu")], 0, before={**TINY, "out.zu": "older"},
        after={"out.zu": Size(TINY_SONG_BYTES)}),
    Row("-- ends the options", [zuasm("--", "-dash.zus")], 0, before={"-dash.zus": TINY_SOURCE},
        after={"-dash.zu": Size(TINY_SONG_BYTES)}),
    Row("zuasm, unknown option", [zuasm("--wobble", "tiny.zus")], 2, "--wobble", before=TINY),
    Row("zudump, unknown option", [zudump("-x", "song.zu")], 2, "zudump: ", before={"song.zu": b""}),
    Row("zuasm, no source", [zuasm()], 2, "zuasm: SOURCE is required\nTry 'zuasm --help' " + USAGE_HINT),
    Row("zuasm, two sources", [zuasm("tiny.zus", "tiny.zus")], 2, USAGE_HINT, before=TINY),
    Row("zudump, -o without a file", [zudump("song.zu", "-o")], 2, USAGE_HINT, before={"song.zu": b""}),
    # Files that cannot be read.
    Row("zuasm, a folder", [zuasm("folder")], 1, "zuasm: folder: could not read file: Is a directory",
        before={"folder": Folder()}),
    Row("zudump, a folder", [zudump("folder")], 1, "zudump: folder: could not read file: Is a directory",
        before={"folder": Folder()}),
    Row("zuasm, a missing file", [zuasm("absent.zus")], 1,
        "zuasm: absent.zus: could not open file: No such file or directory"),
    Row("zudump, a missing file", [zudump("absent.zu")], 1,
        "zudump: absent.zu: could not open file: No such file or directory"),
    Row("zuasm, a missing WAV file", [zuasm("wav.zus")], 1,
        "wav.zus:2: absent.wav: could not open file: No such file or directory",
        before={"wav.zus": 'companion S\nsample A wav "absent.wav"\n'}),
    Row("zuasm, every fault of a source", [zuasm("bad.zus")], 1,
        "bad.zus:1: psg: operand 1 (register) is 16, out of range 0-15\nbad.zus:3: unknown command 'wobble'\n",
        before={"bad.zus": "psg 16, 0\npsg 0, 1\nwobble\n"}),
    # Outputs that would overwrite what the program reads.
    Row("-o onto the source", [zuasm("tiny.zus", "-o", "tiny.zus")], 1,
        "zuasm: refusing to write tiny.zus (the song): it is the source being assembled", before=TINY, after=TINY_UNCHANGED),
    Row("-o onto the source through ./", [zuasm("tiny.zus", "-o", "./tiny.zus")], 1, "it is the source being assembled",
        before=TINY, after=TINY_UNCHANGED),
    Row("-o onto the source through a symlink", [zuasm("tiny.zus", "-o", "link.zus")], 1,
        "it is the source being assembled", before={**TINY, "link.zus": Symlink("tiny.zus")},
        after={**TINY_UNCHANGED, "link.zus": LinkTo("tiny.zus")}),
    Row("the default output is the source", [zuasm("tiny.zu")], 1, "it is the source being assembled",
        before={"tiny.zu": TINY_SOURCE}, after={"tiny.zu": Holds(TINY_SOURCE.encode())}),
    Row("the companion file is the source", [zuasm("S.zup", "-o", "song.zu")], 1,
        "zuasm: refusing to write S.zup (the companion file): it is the source being assembled",
        before={"S.zup": SAMPLED_SOURCE}, after={"S.zup": Holds(SAMPLED_SOURCE.encode()), "song.zu": Absent()}),
    Row("the companion file is read as raw samples", [zuasm("raw.zus")], 1,
        "refusing to write S.zup (the companion file): the source reads samples from it (raw.zus:2)",
        before={"raw.zus": 'companion S\nsample A raw "S.zup" blocks 1\n', "S.zup": bytes(range(256))},
        after={"S.zup": Holds(bytes(range(256))), "raw.zu": Absent()}),
    Row("-o onto a WAV file read", [zuasm("wav.zus", "-o", "clap.wav")], 1,
        "refusing to write clap.wav (the song): the source reads samples from it (wav.zus:2)",
        before={"wav.zus": 'companion S\nsample A wav "clap.wav"\n', "clap.wav": wav_bytes()},
        after={"clap.wav": Holds(wav_bytes()), "S.zup": Absent()}),
    Row("zudump -o onto the song", [zudump("song.zu", "-o", "song.zu")], 1,
        "zudump: refusing to write song.zu: it is the song being printed",
        before={"song.zu": tiny_song_with_samples("S"), "S.zup": bytes(BLOCK_BYTES)},
        after={"song.zu": Holds(tiny_song_with_samples("S"))}),
    Row("zudump -o onto the companion file", [zudump("song.zu", "-o", "./S.zup")], 1,
        "zudump: refusing to write ./S.zup: it is the song's companion file",
        before={"song.zu": tiny_song_with_samples("S"), "S.zup": bytes(BLOCK_BYTES)},
        after={"S.zup": Holds(bytes(BLOCK_BYTES))}),
    # Outputs that cannot be written, or not as plain files.
    Row("zuasm -o /dev/full", [zuasm("tiny.zus", "-o", "/dev/full")], 1,
        "zuasm: /dev/full: could not write file: No space left on device", before=TINY,
        after={"/dev/full": CharacterDevice()}),
    Row("zudump -o /dev/full", [zudump("song.zu", "-o", "/dev/full")], 1,
        "zudump: /dev/full: could not write file: No space left on device",
        before={"song.zu": tiny_song_with_samples("S"), "S.zup": bytes(BLOCK_BYTES)},
        after={"/dev/full": CharacterDevice()}),
    Row("-o into a missing folder", [zuasm("tiny.zus", "-o", "missing/x.zu")], 1,
        "zuasm: missing/x.zu: could not create file: No such file or directory", before=TINY,
        after={"missing": Absent()}),
    Row("-o onto a folder", [zudump("song.zu", "-o", "folder")], 1, "zudump: folder: could not create file: Is a directory",
        before={"song.zu": tiny_song_with_samples("S"), "S.zup": bytes(BLOCK_BYTES), "folder": Folder()}),
    Row("a write that fails half-way", [zuasm("tiny.zus", "-o", "old.zu")], 1,
        "zuasm: old.zu: could not write file: File too large", before={**TINY, "old.zu": "an older song"},
        after={"old.zu": Holds(b"an older song")}, file_size_limit=True),
    Row("-o onto a FIFO", [zuasm("tiny.zus", "-o", "pipe")], 0, before={**TINY, "pipe": Fifo()},
        after={"pipe": FifoReceived(TINY_SONG_BYTES)}),
    Row("-o through a symlink", [zuasm("tiny.zus", "-o", "link.zu")], 0,
        before={**TINY, "link.zu": Symlink("real.zu"), "real.zu": "old"},
        after={"link.zu": LinkTo("real.zu"), "real.zu": Size(TINY_SONG_BYTES)}),
    Row("the song and its companion file", [zuasm("s.zus", "-o", "out/s.zu")], 0,
        before={"s.zus": SAMPLED_SOURCE, "out": Folder()},
        after={"out/s.zu": Size(SAMPLED_SONG_BYTES), "out/S.zup": Size(BLOCK_BYTES)}),
    # zudump's print.
    Row("zudump, a missing companion file", [zudump("song.zu", stdout_to="song.zus")], 0,
        "zudump: warning: the companion file S.zup is missing: the samples are printed as silent blocks",
        before={"song.zu": tiny_song_with_samples("S")}, after={"song.zus": Size(None)}),
    Row("zudump | zuasm, the lighthouse demo",
        [zudump("in/lighthouse.zu", stdout_to="in/dump.zus"), zuasm("in/dump.zus", "-o", "out/lighthouse.zu")], 0,
        before={"in": Folder(), "in/lighthouse.zu": Copy("lighthouse.zu"), "in/LIGHTHSE.zup": Copy("LIGHTHSE.zup"),
                "out": Folder()},
        after={"in/dump.zus": Size(None), "out/lighthouse.zu": SameAs("lighthouse.zu"),
               "out/LIGHTHSE.zup": SameAs("LIGHTHSE.zup")}),
    Row("zudump -o, zuasm: the dense demo",
        [zudump("songs/dense.zu", "-o", "dumps/dense.zus"), zuasm("dumps/dense.zus")], 0,
        before={"songs": Folder(), "songs/dense.zu": Copy("dense.zu"), "songs/DENSE.zup": Copy("DENSE.zup"),
                "dumps": Folder()},
        after={"dumps/dense.zus": Size(None), "dumps/dense.zu": SameAs("dense.zu"), "dumps/DENSE.zup": SameAs("DENSE.zup")}),
]


class Checker:
    def __init__(self, row, folder, demo_folder):
        self.row, self.folder, self.demo_folder = row, folder, demo_folder
        self.faults = []

    def expect(self, condition, message):
        if not condition:
            self.faults.append(message)

    def path(self, name):
        return os.path.join(self.folder, name)


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def lay_out(folder, demo_folder, files):
    for name, content in files.items():
        path = os.path.join(folder, name)
        if isinstance(content, Folder):
            os.makedirs(path, exist_ok=True)
        elif isinstance(content, Fifo):
            os.mkfifo(path)
        elif isinstance(content, Symlink):
            os.symlink(content.target, path)
        else:
            if isinstance(content, Copy):
                with open(os.path.join(demo_folder, content.source), "rb") as source:
                    content = source.read()
            with open(path, "wb") as file:
                file.write(content.encode() if isinstance(content, str) else content)


class FifoReader:
    """Reads a FIFO to its end in a thread; the FIFO is opened by the thread, so a writer
    that never comes is stood in for at the end."""

    def __init__(self, path):
        self.path, self.received = path, b""
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        with open(self.path, "rb") as fifo:
            self.received = fifo.read()

    def finish(self):
        self.thread.join(timeout=0.5)
        if self.thread.is_alive():
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        self.thread.join()
        return self.received


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def run_row(row, folder, programs, demo_folder):
    checker = Checker(row, folder, demo_folder)
    lay_out(folder, demo_folder, row.before)
    readers = {name: FifoReader(checker.path(name)) for name, content in row.before.items() if isinstance(content, Fifo)}
    for index, run in enumerate(row.runs):
        result = subprocess.run([programs[run.program], *run.arguments], cwd=folder, capture_output=True,
                                preexec_fn=limit_file_size if row.file_size_limit else None, timeout=60)
        last = index == len(row.runs) - 1
        wanted = row.status if last else 0
        command = " ".join([run.program, *run.arguments])
        stderr = result.stderr.decode(errors="replace")
        checker.expect(result.returncode == wanted, "%s: exit %d, not %d\n%s" % (command, result.returncode, wanted, stderr))
        if run.stdout_to:
            with open(checker.path(run.stdout_to), "wb") as file:
                file.write(result.stdout)
        if last:
            checker.expect(row.stderr in stderr, "%s: standard error lacks %r:\n%s" % (command, row.stderr, stderr))
            if row.stdout is not None:
                stdout = result.stdout.decode(errors="replace")
                checker.expect(re.match(row.stdout, stdout), "%s: standard output %r" % (command, stdout))
    received = {name: reader.finish() for name, reader in readers.items()}
    check_files_after(checker, received)
    return checker.faults


def check_file(checker, name, expected, received):
    path = checker.path(name)
    exists = os.path.lexists(path)
    if isinstance(expected, Absent):
        checker.expect(not exists, name + " should not be there")
        return
    if not exists:
        checker.expect(False, name + " is missing")
    elif isinstance(expected, CharacterDevice):
        checker.expect(stat.S_ISCHR(os.stat(path).st_mode), name + " is no longer a character device")
    elif isinstance(expected, LinkTo):
        checker.expect(os.path.islink(path) and os.readlink(path) == expected.target, name + " is no longer the link")
    elif isinstance(expected, FifoReceived):
        checker.expect(stat.S_ISFIFO(os.lstat(path).st_mode), name + " is no longer a FIFO")
        checker.expect(len(received.get(name, b"")) == expected.bytes,
                       "%s passed %d bytes, not %d" % (name, len(received.get(name, b"")), expected.bytes))
    elif isinstance(expected, Size):
        size = os.path.getsize(path)
        checker.expect(expected.bytes is None or size == expected.bytes, "%s has %d bytes, not %s" % (name, size, expected.bytes))
    elif isinstance(expected, SameAs):
        checker.expect(digest(path) == digest(os.path.join(checker.demo_folder, expected.demo_file)),
                       name + " differs from " + expected.demo_file)
    elif isinstance(expected, Holds):
        with open(path, "rb") as file:
            checker.expect(file.read() == expected.content, name + " changed")


def files_in(folder):
    found = set()
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(directory, name), folder))
    return found


def check_files_after(checker, received):
    row = checker.row
    for name, expected in row.after.items():
        check_file(checker, name, expected, received)
    inside = lambda name: not os.path.isabs(name)
    wanted = {name for name in row.before if inside(name)}
    wanted |= {name for name, expected in row.after.items() if inside(name)}
    wanted -= {name for name, expected in row.after.items() if isinstance(expected, Absent)}
    present = files_in(checker.folder)
    checker.expect(present == wanted, "files afterwards: unexpected %s, missing %s" %
                   (sorted(present - wanted), sorted(wanted - present)))


def main():
    programs = {"zuasm": os.path.abspath(sys.argv[1]), "zudump": os.path.abspath(sys.argv[2])}
    demo_folder = os.path.abspath(sys.argv[3])
    failed = 0
    for row in ROWS:
        with tempfile.TemporaryDirectory() as folder:
            faults = run_row(row, folder, programs, demo_folder)
        for fault in faults:
            print("FAILED: %s: %s" % (row.name, fault))
        failed += 1 if faults else 0
    print("%d passed, %d failed" % (len(ROWS) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
