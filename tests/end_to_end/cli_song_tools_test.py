#!/usr/bin/env python3
"""--info, --timeline, --stems, --mute and --jobs as a user meets them: songs rendered several at
a time give the same files, messages and exit status as one after another; stems are named after
the channels that sound; an interrupted batch leaves no partial file behind.

Usage: cli_song_tools_test.py PROGRAM DEMO_FOLDER
"""
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICKS = 120


def header():
    data = bytes([0x40, 0x00, 0x08, 0, 0, 0])         # version 4, PCM level 2048, masks 0
    data += b"\x81\x40" * 21 + b" " * 8 + bytes([0])  # title, no companion, no samples
    return data + bytes([0, 0x10, 0])                 # no loop markers, stream instrument, no macros


def tune(ticks=TICKS, voices=b"\x40\xFE\x48\x0F"):   # PSG A at about 440 Hz, loudest
    return header() + voices + bytes([0xFF]) * ticks + bytes([0xFE])


def run(program, arguments, folder):
    process = subprocess.run([program] + arguments, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=300)
    return process.returncode, process.stdout, process.stderr


def digests(folder, pattern):
    result = {}
    for path in sorted(glob.glob(os.path.join(folder, pattern))):
        with open(path, "rb") as file:
            result[os.path.basename(path)] = hashlib.sha256(file.read()).hexdigest()
    return result


def check(condition, message, problems):
    if not condition:
        problems.append(message)


def same_batches(program, demo, problems):
    """Every command over three songs and a missing one: -j 2 and -j 0 against one at a time."""
    for command, pattern in [("--export", "*.wav"), ("--timeline", "*.json"), ("--stems", "*.wav"), ("--info", None),
                             ("--info --json", None)]:
        runs = {}
        for jobs in ["1", "2", "0"]:
            folder = tempfile.mkdtemp(prefix="zuwin-jobs-")
            for name in ["lighthouse.zu", "lighthouse.txt", "LIGHTHSE.zup", "dense.zu", "dense.txt", "DENSE.zup"]:
                shutil.copy(os.path.join(demo, name), folder)
            with open(os.path.join(folder, "tune.zu"), "wb") as file:
                file.write(tune())
            output = ["-o", "out/"] if pattern else []
            arguments = command.split() + ["-j", jobs] + output + ["lighthouse.zu", "absent.zu", "tune.zu", "dense.zu"]
            if command == "--stems":  # three stems a song keep the run short
                arguments = ["--solo", "psg-a,fm1,pcm1"] + arguments
            status, stdout, stderr = run(program, arguments, folder)
            files = digests(os.path.join(folder, "out"), pattern) if pattern else {}
            runs[jobs] = (status, stdout, stderr, files)
            shutil.rmtree(folder)
        serial = runs["1"]
        check(serial[0] == 1, "%s: status %d, not 1 (a song is missing)" % (command, serial[0]), problems)
        check(b"absent.zu" in serial[2], "%s: the missing song is not named" % command, problems)
        if pattern:
            check(len(serial[3]) >= 3, "%s: only %s written" % (command, sorted(serial[3])), problems)
        for jobs in ["2", "0"]:
            check(runs[jobs] == serial, "%s -j %s differs from one song at a time:\n%r\n%r" %
                  (command, jobs, runs[jobs][:3], serial[:3]), problems)


def stems_of_one_voice(program, problems):
    folder = tempfile.mkdtemp(prefix="zuwin-stems-")
    with open(os.path.join(folder, "tune.zu"), "wb") as file:
        file.write(tune())
    status, stdout, stderr = run(program, ["--stems", "tune.zu"], folder)
    check(status == 0, "stems: status %d: %r" % (status, stderr), problems)
    check(sorted(os.listdir(folder)) == ["tune.psg-a.wav", "tune.zu"], "stems: wrote %s" % sorted(os.listdir(folder)),
          problems)
    check(b"1 stems written; silent: psg-b, psg-c, fm1" in stdout, "stems: said %r" % stdout, problems)
    status, stdout, _ = run(program, ["--export", "-o", "whole.wav", "tune.zu"], folder)
    with open(os.path.join(folder, "whole.wav"), "rb") as whole, open(os.path.join(folder, "tune.psg-a.wav"), "rb") as stem:
        check(whole.read() == stem.read(), "stems: the one stem is not the whole song", problems)
    status, _, _ = run(program, ["--export", "--mute", "psg-a", "-o", "muted.wav", "tune.zu"], folder)
    with open(os.path.join(folder, "muted.wav"), "rb") as muted:
        data = muted.read()
    check(status == 0 and len(data) > 44 and not any(data[44:]), "mute: the muted voice is still heard", problems)
    shutil.rmtree(folder)


def interrupted_batch(program, problems):
    """SIGINT to the program in the middle of a -j 2 batch: it ends with 130, its workers end
    with it, and no partial file stays."""
    folder = tempfile.mkdtemp(prefix="zuwin-interrupt-")
    names = ["song%d.zu" % index for index in range(4)]
    for name in names:
        with open(os.path.join(folder, name), "wb") as file:
            file.write(tune(ticks=6000))
    environment = dict(os.environ, ZUWIN_TEST_WRITE_DELAY_MS="3000")
    process = subprocess.Popen([program, "--export", "-j", "2"] + names, cwd=folder, env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 120
    while time.time() < deadline and not glob.glob(os.path.join(folder, "*.partial")):
        time.sleep(0.05)
    check(bool(glob.glob(os.path.join(folder, "*.partial"))), "interrupt: no write began", problems)
    process.send_signal(signal.SIGINT)
    status = process.wait(timeout=60)
    check(status == 130, "interrupt: status %d, not 130" % status, problems)
    time.sleep(1.0)  # the workers end on their parent's end
    left = glob.glob(os.path.join(folder, "*.partial"))
    check(not left, "interrupt: partial files left: %s" % left, problems)
    shutil.rmtree(folder)


def main():
    program, demo = sys.argv[1], sys.argv[2]
    problems = []
    same_batches(program, demo, problems)
    stems_of_one_voice(program, problems)
    interrupted_batch(program, problems)
    for problem in problems:
        print("FAIL:", problem)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
