#!/usr/bin/env python3
"""The command line as a user meets it, one row a case: the arguments, the files present
beforehand, the exit status, a part of standard error (and of standard output), and the files
expected afterwards with their sizes or checksums. Each row runs in a fresh folder.

Usage: cli_table_test.py PROGRAM CHANNELS
"""
import hashlib
import math
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

TICKS = 120
FALLBACK_END_TICKS = 24000


def header(title=b"\x81\x40" * 21, companion=b" " * 8, samples=()):
    data = bytes([0x40, 0x00, 0x08, 0, 0, 0])        # version 4, PCM level 2048, masks 0
    data += title + companion + bytes([len(samples)])
    for blocks in samples:
        data += bytes([blocks & 0xFF, blocks >> 8, 245, 0]) + b"SMPL"
    return data + bytes([0, 0x10, 0])                 # no loop markers, stream instrument, no macros


TONE = bytes([0x40, 0xFE, 0x48, 0x0F])                # PSG A at about 440 Hz, loudest


def tune(ticks=TICKS, **header_fields):
    return header(**header_fields) + TONE + bytes([0xFF]) * ticks + bytes([0xFE])


def looping_tune(body_ticks):
    """The tone, then body_ticks ticks and a jump back to their start, for ever and ever."""
    return header() + TONE + bytes([0xFF]) * (body_ticks + 1) + bytes([0xFD, 0x00, 0x05, 0x00])


def wav_size(ticks, channels):
    return 44 + math.trunc(ticks * 44100 / 59.94) * 2 * channels


def settings(**values):
    keys = {"loop": "* Loop", "fade_start": "* Fade out start time", "fade": "* Fade out time"}
    return "".join("%s\r\n%d\r\n" % (keys[name], value) for name, value in values.items()).encode()


class Link:
    def __init__(self, target):
        self.target = target


class Fifo:
    pass


class Folder:
    pass


class Case:
    def __init__(self, name, arguments, files=None, status=0, stderr="", stdout="", after=None, env=None,
                 interrupt=None, read_fifo=None, same_bytes=None, file_size_limit=None):
        self.name = name
        self.arguments = arguments
        self.files = files or {}
        self.status = status
        self.stderr = stderr
        self.stdout = stdout
        self.after = after or {}      # name: size, "sha:HEX", Link, Fifo, or None (absent)
        self.env = env or {}
        self.interrupt = interrupt    # (signal, the file whose appearance starts it)
        self.read_fifo = read_fifo    # a FIFO to read, and the bytes expected through it
        self.same_bytes = same_bytes  # (file, group): files of one group must be identical
        self.file_size_limit = file_size_limit  # the largest file the program may write, in bytes


def cases(channels):
    size = wav_size(TICKS, channels)
    song = tune()
    sha = lambda data: "sha:" + hashlib.sha256(data).hexdigest()
    return [
        # ---- conventions ----
        Case("help", ["--help"], stdout="Usage:"),
        Case("version", ["--version"], stdout="zuwin-"),
        Case("loop out of range", ["--export", "--loop", "21", "tune.zu"], {"tune.zu": song}, 2, "--loop",
             after={"tune.wav": None}),
        Case("loop not a number", ["--export", "--loop", "x", "tune.zu"], {"tune.zu": song}, 2, "--loop"),
        Case("master out of range", ["--export", "--master", "600", "tune.zu"], {"tune.zu": song}, 2, "--master"),
        Case("colour out of range", ["--screen", "tune.zu", "--at", "1", "--color", "3"], {"tune.zu": song}, 2,
             "--color", after={"tune.png": None}),
        Case("infinite moment", ["--screen", "tune.zu", "--at", "inf"], {"tune.zu": song}, 2, "--at"),
        Case("nan moment", ["--screen", "tune.zu", "--at", "nan"], {"tune.zu": song}, 2, "--at"),
        Case("unknown option", ["--export", "--frobnicate", "tune.zu"], {"tune.zu": song}, 2, "--frobnicate"),
        Case("option=value", ["--export", "--loop=1", "tune.zu"], {"tune.zu": song}, after={"tune.wav": size}),
        Case("-- ends the options", ["--export", "--", "-dash.zu"], {"-dash.zu": song}, after={"-dash.wav": size}),
        Case("minutes and seconds", ["--screen", "tune.zu", "--at", "0:01.5"], {"tune.zu": song},
             stdout="tick 83", after={"tune.png": "png"}),
        Case("a moment past the end", ["--screen", "tune.zu", "--at", "1:00"], {"tune.zu": song},
             stderr="the song ends at 2.0 s", after={"tune.png": "png"}),
        # ---- never lose or corrupt a file ----
        Case("-o onto a symlink", ["--export", "tune.zu", "-o", "link.wav"],
             {"tune.zu": song, "target.wav": b"old", "link.wav": Link("target.wav")},
             after={"link.wav": Link("target.wav"), "target.wav": size}),
        Case("-o onto a dangling symlink", ["--export", "tune.zu", "-o", "link.wav"],
             {"tune.zu": song, "link.wav": Link("new.wav")}, after={"link.wav": Link("new.wav"), "new.wav": size}),
        Case("-o onto a FIFO", ["--export", "tune.zu", "-o", "pipe.wav"], {"tune.zu": song, "pipe.wav": Fifo()},
             after={"pipe.wav": Fifo(), "pipe.wav.partial": None}, read_fifo=("pipe.wav", size)),
        Case("-o onto a full device", ["--export", "tune.zu", "-o", "/dev/full"], {"tune.zu": song}, 1,
             "/dev/full: could not write file: No space left on device"),
        Case("-o to standard output", ["--export", "tune.zu", "-o", "-"], {"tune.zu": song}, stdout=b"RIFF",
             after={"tune.wav": None}),
        Case("-o onto the song", ["--export", "tune.zu", "-o", "./tune.zu"], {"tune.zu": song}, 1,
             "./tune.zu: is the song tune.zu", after={"tune.zu": sha(song)}),
        Case("-o onto the companion", ["--export", "kit.zu", "-o", "./kit.zup"],
             {"kit.zu": tune(companion=b"KIT     ", samples=[2]), "kit.zup": bytes(512)}, 1,
             "is the song's companion file", after={"kit.zup": 512}),
        Case("-o onto the settings through a link", ["--export", "tune.zu", "-o", "settings-link"],
             {"tune.zu": song, "tune.txt": settings(loop=1), "settings-link": Link("tune.txt")}, 1,
             "is the song's settings file", after={"tune.txt": len(settings(loop=1))}),
        Case("the disk full while the song renders", ["--export", "tune.zu", "-o", "out.wav"],
             {"tune.zu": tune(ticks=6000), "out.wav": b"old"}, 1, "out.wav: could not write file: File too large",
             file_size_limit=1 << 19, after={"out.wav": sha(b"old"), "out.wav.partial": None}),
        Case("SIGINT during the write", ["--export", "tune.zu", "-o", "out.wav"], {"tune.zu": tune(ticks=6000), "out.wav": b"old"},
             130, env={"ZUWIN_TEST_WRITE_DELAY_MS": "300"}, interrupt=(signal.SIGINT, "out.wav.partial"),
             after={"out.wav": sha(b"old"), "out.wav.partial": None}),
        Case("SIGTERM during the write", ["--export", "tune.zu"], {"tune.zu": tune(ticks=6000)},
             143, env={"ZUWIN_TEST_WRITE_DELAY_MS": "300"}, interrupt=(signal.SIGTERM, "tune.wav.partial"),
             after={"tune.wav": None, "tune.wav.partial": None}),
        # ---- lengths ----
        Case("--loop wins over the song's settings", ["--export", "--loop", "3", "loop.zu"],
             {"loop.zu": looping_tune(9), "loop.txt": settings(loop=1)}, stdout="loop count 3 (command line)",
             after={"loop.wav": wav_size(37, channels)}),
        Case("the song's settings name its loop count", ["--export", "loop.zu"],
             {"loop.zu": looping_tune(9), "loop.txt": settings(loop=1)}, stdout="loop count 1 (loop.txt)",
             after={"loop.wav": wav_size(19, channels)}),
        Case("a fade from the settings file", ["--export", "loop.zu", "-o", "faded.wav"],
             {"loop.zu": looping_tune(9), "loop.txt": settings(loop=20, fade_start=1, fade=1)},
             stdout="fade-out from 1 s over 1 s (loop.txt)", after={"faded.wav": wav_size(120, channels)},
             same_bytes=("faded.wav", "fade")),
        Case("the same fade from the command line", ["--export", "--loop", "20", "--fade-start", "1", "--fade=1", "loop.zu",
                                                     "-o", "faded.wav"],
             {"loop.zu": looping_tune(9)}, stdout="fade-out from 1 s over 1 s (command line)",
             after={"faded.wav": wav_size(120, channels)}, same_bytes=("faded.wav", "fade")),
        Case("stopped at the fallback end tick", ["--export", "--loop", "20", "long.zu"], {"long.zu": looping_tune(1300)},
             stderr="stopped at 400.4 s, the song's end tick; --fade-start and --fade choose another end",
             after={"long.wav": wav_size(FALLBACK_END_TICKS, channels)}),
        # ---- errors a user can act on ----
        Case("a missing song is named once", ["--export", "absent.zu"], {}, 1,
             "zuwin-%s: absent.zu : file not found : ファイルが見つかりません\n" % ("stereo" if channels == 2 else "mono")),
        Case("a file shorter than the header", ["--export", "short.zu"], {"short.zu": bytes(10)}, 1,
             "short.zu: 曲ファイルではありません : not a song file, shorter than the song header of 57 bytes"),
        Case("a directory", ["--export", "folder.zu"], {"folder.zu": Folder()}, 1,
             "folder.zu: file cannot open: Is a directory"),
        Case("a FIFO named as the song", ["--export", "pipe.zu"], {"pipe.zu": Fifo()}, 1,
             "pipe.zu: file cannot open: not a regular file"),
        Case("a short companion file", ["--export", "kit.zu"],
             {"kit.zu": tune(companion=b"KIT     ", samples=[2, 3]), "KIT.zup": bytes(600)}, 0,
             "KIT.zup is 3 blocks of 256 bytes short", after={"kit.wav": size}),
        Case("a missing companion file", ["--export", "kit.zu"], {"kit.zu": tune(companion=b"KIT     ", samples=[1])}, 1,
             "KIT.zup : file not found"),
        Case("a settings file with a key short of values", ["--export", "tune.zu"],
             {"tune.zu": song, "tune.txt": b"* Loop\r\n"}, 1, "tune.txt: 設定数が不足しています : not enough settings : * Loop"),
        Case("names in another letter case", ["--export", "CASE.ZU"],
             {"CASE.ZU": tune(companion=b"SAMPLES ", samples=[1]), "samples.zup": bytes(256), "case.TXT": settings(loop=0)},
             stdout="loop count 0 (case.TXT)", after={"CASE.wav": size}),
        Case("title bytes the terminal cannot show", ["--export", "odd.zu"],
             {"odd.zu": tune(title=b"\x1b[31m\x8f " + b"\x81\x40" * 17 + b" ")}, stdout="odd.zu: \\x1b[31m\\x8f ",
             after={"odd.wav": size}),
        Case("a batch with a failure in the middle", ["--export", "one.zu", "absent.zu", "two.zu", "notes.doc"],
             {"one.zu": song, "two.zu": song}, 1, "absent.zu : file not found", stdout="2 exported, 1 failed, 1 skipped",
             after={"one.wav": size, "two.wav": size}),
        Case("-o DIR/ takes a batch", ["--export", "one.zu", "two.zu", "-o", "out/"], {"one.zu": song, "two.zu": song},
             after={"out/one.wav": size, "out/two.wav": size}),
    ]


def make_files(directory, files):
    for name, content in files.items():
        path = os.path.join(directory, name)
        if isinstance(content, Link):
            os.symlink(content.target, path)
        elif isinstance(content, Fifo):
            os.mkfifo(path)
        elif isinstance(content, Folder):
            os.mkdir(path)
        else:
            with open(path, "wb") as file:
                file.write(content)


def check_file(directory, name, expected):
    path = os.path.join(directory, name)
    if expected is None:
        return None if not os.path.lexists(path) else "%s should not exist" % name
    if not os.path.lexists(path):
        return "%s is missing" % name
    if isinstance(expected, Link):
        ok = os.path.islink(path) and os.readlink(path) == expected.target
        return None if ok else "%s is no longer a link to %s" % (name, expected.target)
    if isinstance(expected, Fifo):
        return None if stat.S_ISFIFO(os.lstat(path).st_mode) else "%s is no longer a FIFO" % name
    with open(path, "rb") as file:
        data = file.read()
    if expected == "png":
        return None if data.startswith(b"\x89PNG") else "%s is not a PNG picture" % name
    if isinstance(expected, str):
        ok = "sha:" + hashlib.sha256(data).hexdigest() == expected
        return None if ok else "%s has other contents" % name
    return None if len(data) == expected else "%s is %d bytes, not %d" % (name, len(data), expected)


def limit_file_size(limit):
    """In the child: files no larger than `limit` (a write past it fails rather than ending it)."""
    if limit is not None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def run_case(program, case):
    with tempfile.TemporaryDirectory() as directory:
        make_files(directory, case.files)
        environment = dict(os.environ, LANG="C.UTF-8", **case.env)
        fifo_bytes = []
        if case.read_fifo:
            def drain():
                with open(os.path.join(directory, case.read_fifo[0]), "rb") as fifo:
                    fifo_bytes.append(len(fifo.read()))
            reader = threading.Thread(target=drain)
            reader.start()
        process = subprocess.Popen([program, *case.arguments], cwd=directory, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: limit_file_size(case.file_size_limit))
        if case.interrupt:
            signal_number, trigger = case.interrupt
            deadline = time.time() + 30
            while not os.path.exists(os.path.join(directory, trigger)) and time.time() < deadline:
                time.sleep(0.02)
            process.send_signal(signal_number)
        stdout, stderr = process.communicate(timeout=120)
        if case.read_fifo:
            reader.join(timeout=30)
        problems = []
        if process.returncode != case.status:
            problems.append("exit status %d, not %d" % (process.returncode, case.status))
        error_text = stderr.decode("utf-8", "replace")
        if case.stderr not in error_text:
            problems.append("standard error lacks %r" % case.stderr)
        expected_out = case.stdout if isinstance(case.stdout, bytes) else case.stdout.encode()
        if expected_out not in stdout:
            problems.append("standard output lacks %r" % expected_out)
        if case.stdout == b"RIFF" and len(stdout) != wav_size(TICKS, CHANNELS):
            problems.append("standard output holds %d bytes, not the WAV file alone" % len(stdout))
        if b"\x1b" in stdout + stderr:
            problems.append("a raw escape byte reached the terminal")
        for name, expected in case.after.items():
            problem = check_file(directory, name, expected)
            if problem:
                problems.append(problem)
        if case.read_fifo and fifo_bytes != [case.read_fifo[1]]:
            problems.append("the FIFO carried %s bytes, not %d" % (fifo_bytes, case.read_fifo[1]))
        digest = None
        if case.same_bytes:
            with open(os.path.join(directory, case.same_bytes[0]), "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
        if problems:
            problems.append("stdout: %r" % stdout[:400])
            problems.append("stderr: %s" % error_text)
        return problems, digest


CHANNELS = 2


def main():
    global CHANNELS
    program, CHANNELS = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    failed = 0
    digests = {}
    all_cases = cases(CHANNELS)
    for case in all_cases:
        problems, digest = run_case(program, case)
        if case.same_bytes:
            group = case.same_bytes[1]
            if group in digests and digests[group] != digest:
                problems.append("its file differs from the other file of group %r" % group)
            digests.setdefault(group, digest)
        if problems:
            failed += 1
            print("FAILED: %s\n  %s" % (case.name, "\n  ".join(problems)))
    print("%d passed, %d failed" % (len(all_cases) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
