#!/usr/bin/env python3
"""Exports a small song through the command line and reads the WAV back with Python's own
wave module, independently of the player's code.

Usage: cli_export_test.py PROGRAM CHANNELS
"""
import math
import os
import sys
import tempfile
import wave

from program_runner import check, run

TICKS = 120


def song_bytes():
    header = bytes([0x40, 0x00, 0x08, 0, 0, 0])       # version 4, PCM level 2048, masks 0
    header += b"\x81\x40" * 21                         # title: full-width spaces
    header += b" " * 8                                 # no companion file
    header += bytes([0])                               # no samples
    header += bytes([0, 0x10, 0])                      # no loop markers, stream instrument, no macros
    commands = bytes([0x40, 0xFE, 0x48, 0x0F, 0xFF])   # PSG A at about 440 Hz, loudest
    commands += bytes([0xFF]) * (TICKS - 1) + bytes([0xFE])
    return header + commands


def main():
    program, channels = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "tune.zu"), "wb") as song:
            song.write(song_bytes())
        wav_path = os.path.join(directory, "tune.wav")

        result = run(program, directory, "--export", "tune.ZU", "notes.doc")
        check(result.returncode == 1, "a skipped name must make the status 1: " + result.stderr)
        check("skipping notes.doc" in result.stderr, "no notice for the skipped name: " + result.stderr)
        check("tune.wav" in result.stdout, "the output does not say where the WAV went: " + result.stdout)

        frames = math.trunc(TICKS * 44100 / 59.94)
        check(os.path.getsize(wav_path) == 44 + frames * 2 * channels, "wrong file length")
        with wave.open(wav_path, "rb") as reader:
            check(reader.getnchannels() == channels, "wrong channel count")
            check(reader.getframerate() == 44100, "wrong rate")
            check(reader.getsampwidth() == 2, "wrong sample width")
            check(reader.getnframes() == frames, "wrong frame count")
            data = reader.readframes(frames)
        samples = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]
        left = samples[::channels]
        # A square wave of about 440 Hz: about 880 sign changes a second.
        changes = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
        seconds = frames / 44100
        check(abs(changes / seconds - 880) < 20, "unexpected pitch: %d sign changes" % changes)
        check(max(left) > 1000, "the tone is missing")

        with open(wav_path, "rb") as first:
            first_bytes = first.read()
        result = run(program, directory, "--export", "tune.txt", "-o", "again.wav")
        check(result.returncode == 0, "second export failed: " + result.stderr)
        with open(os.path.join(directory, "again.wav"), "rb") as second:
            check(second.read() == first_bytes, "the same song rendered twice differs")

        result = run(program, directory, "--export", "absent.zu")
        check(result.returncode == 1, "a missing song must fail")
        check("absent.zu : file not found : ファイルが見つかりません" in result.stderr, result.stderr)

        result = run(program, directory, "--export", "--loop", "21", "tune.zu")
        check(result.returncode == 2 and "--loop: needs a whole number from 0 to 20" in result.stderr, result.stderr)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
