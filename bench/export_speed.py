#!/usr/bin/env python3
"""Times whole-process exports of a song: the median of several runs, pinned to one CPU.

    bench/export_speed.py BUILD_DIR [--song examples/dense.zu] [--runs 7] [--cpu 0]

For each program of the build (stereo, then mono) it prints the median wall time, the median
user and system time, the peak resident memory, and how many times faster than real time the
median run exported the song (its length is read from the WAV the program wrote).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

PROGRAMS = ("zuwin-stereo", "zuwin-mono")


def timed_run(command, cpu):
    """Runs `command` on `cpu`; returns its wall, user and system seconds and peak RSS in KB."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                             preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"export_speed: {' '.join(command)} failed with status {child.returncode}")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def song_seconds(wav_path):
    with wave.open(str(wav_path)) as wav:
        return wav.getnframes() / wav.getframerate()


def measure(program, song, runs, cpu, output_directory):
    wav = output_directory / (program.name + ".wav")
    command = [str(program), "--export", str(song), "-o", str(wav)]
    results = [timed_run(command, cpu) for _ in range(runs)]
    walls, users, systems, peaks = zip(*results)
    wall = statistics.median(walls)
    seconds = song_seconds(wav)
    print(f"{program.name}: {seconds:.1f} s of audio; median of {runs}: wall {wall * 1000:.0f} ms "
          f"(min {min(walls) * 1000:.0f}, max {max(walls) * 1000:.0f}), "
          f"user {statistics.median(users) * 1000:.0f} ms, system {statistics.median(systems) * 1000:.0f} ms, "
          f"peak RSS {max(peaks) / 1024:.1f} MB; {seconds / wall:.0f} x real time")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_directory", type=Path)
    parser.add_argument("--song", type=Path, help="the song to export (default: the build's dense demo)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cpu", type=int, default=0, help="the CPU every run is pinned to")
    arguments = parser.parse_args()
    song = arguments.song or arguments.build_directory / "examples" / "dense.zu"
    if not song.is_file():
        sys.exit(f"export_speed: {song}: no such song (build the demo songs first)")
    with tempfile.TemporaryDirectory(prefix="zuwin-export-speed-") as directory:
        for name in PROGRAMS:
            program = arguments.build_directory / "src" / "app" / name
            if not program.is_file():
                sys.exit(f"export_speed: {program}: not built")
            measure(program, song, arguments.runs, arguments.cpu, Path(directory))


if __name__ == "__main__":
    main()
