#!/usr/bin/env python3
"""Draws the text screen of a small song with PSG, FM and PCM notes through the command line
and reads the PNG picture back with Python's own zlib, independently of the player's code.

Usage: cli_screen_test.py PROGRAM [PICTURE_DIRECTORY]

With a PICTURE_DIRECTORY the pictures are left there to look at.
"""
import math
import os
import struct
import sys
import tempfile
import zlib

from program_runner import check, run

TITLE = "ズーウィン　テスト曲"


def song_bytes():
    """A version-4 song with one sample (a 256-byte sine in the companion file) and notes on
    three PSG channels, three FM channels and three PCM voices, held for 300 ticks."""
    title = TITLE.encode("cp932")
    title += b"\x81\x40" * ((42 - len(title)) // 2)
    header = bytes([0x43, 0x00, 0x08, 0, 0, 0x04])  # version 4, 3 PCM voices, voice 2 plays samples
    header += title
    header += b"SINE    "                           # companion file SINE.zup
    header += bytes([1])                             # one sample:
    header += bytes([1, 0, 245, 0]) + b"SINE"        #   one block, note offset 245, flags 0
    header += bytes([0, 0x10, 0])                    # no loop markers, stream instrument, no macros
    commands = bytes([
        0x40, 0xFE, 0x41, 0x00, 0x48, 0x0F,          # PSG A: period 254, about 440 Hz (o4a), loudest
        0x42, 0xD6, 0x43, 0x00, 0x49, 0x08,          # PSG B: period 214 (o5c), half volume
        0x44, 0x53, 0x45, 0x01, 0x4A, 0x10,          # PSG C: period 339 (o4e), envelope mode
        0x30, 0x30, 0x10, 0x22, 0x20, 0x19,          # FM 1: instrument 3, F-number 0x122, block 4 (o4a)
        0x31, 0x14, 0x11, 0xAC, 0x21, 0x18,          # FM 2: instrument 1, F-number 0xAC, block 4 (o4c)
        0x32, 0x52, 0x12, 0xD9, 0x22, 0x1A,          # FM 3: instrument 5, F-number 0xD9, block 5 (o5e)
        0x80, 0x3F, 0x00, 0xCB, 0x01,                # PCM 1: waveform 0 at period 459 (o3a), loudest
        0x81, 0x20, 0x00, 0x66, 0x03,                # PCM 2: waveform 0 at period 870 (o4g+)
        0x82, 0x3F, 0x00, 0x00, 0x01,                # PCM 3: sample 0
        0xFF,
    ])
    commands += bytes([0xFF]) * 299 + bytes([0xFE])
    return header + commands


def sine_block():
    return bytes(128 + int(100 * math.sin(2 * math.pi * i / 256)) for i in range(256))


def read_png(path):
    """Returns (width, height, rows of (r, g, b) tuples) of an 8-bit RGB PNG file."""
    with open(path, "rb") as png:
        data = png.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file")
    position, compressed, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    check((depth, colour_type, interlace) == (8, 2, 0), "not an 8-bit RGB picture without interlace")
    raw = zlib.decompress(compressed)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = previous[x]
            c = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, 3)])
        previous = line
    return width, height, rows


def key_pixel(rows, channel_row, key):
    """A pixel inside the body of keyboard key `key` of channel row `channel_row` (0..19),
    lit only when the key sounds: below the black keys' reach for a white key."""
    white = key % 12 not in (1, 3, 6, 8, 10)
    return rows[16 * (3 + channel_row) + (11 if white else 5)][16 + 6 * (8 + key) + 3]


def main():
    program = os.path.abspath(sys.argv[1])
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "tune.zu"), "wb") as song:
            song.write(song_bytes())
        with open(os.path.join(directory, "SINE.zup"), "wb") as companion:
            companion.write(sine_block())
        outputs = keep or directory

        # Display fix 2 (the default) shows the moment 0.1 s before 1.5 s: tick 83.
        picture = os.path.join(outputs, "tune-scheme2.png")
        result = run(program, directory, "--screen", "tune.zu", "--at", "1.5", "--color", "2", "-o", picture)
        check(result.returncode == 0, "--screen failed: " + result.stderr)
        check(TITLE in result.stdout, "the title is not printed: " + result.stdout)
        check("the screen at 000:01:38, tick 83" in result.stdout, "wrong moment: " + result.stdout)

        width, height, rows = read_png(picture)
        check((width, height) == (512, 384), "wrong picture size")
        background, foreground = (32, 32, 32), (32, 247, 32)
        colours = {pixel for row in rows for pixel in row}
        check(colours == {background, foreground}, "colours other than the scheme's: %s" % colours)
        # PSG A sounds o4a (key 45), PSG B o5c (key 48), FM 1 o4a, FM 2 o4c (key 36), PCM 1 o3a (key 33).
        for channel_row, key in ((0, 45), (1, 48), (3, 45), (4, 36), (12, 33)):
            check(key_pixel(rows, channel_row, key) == foreground, "key %d of row %d is not lit" % (key, channel_row))
            check(key_pixel(rows, channel_row, key + 1) == background, "key %d of row %d is lit" % (key + 1, channel_row))
        # A channel without a note lights no key.
        check(all(key_pixel(rows, 8, key) == background for key in range(72)), "a silent FM row lights a key")
        # The waveform view has a bar in both directions from pixel row 16.
        view = [rows[y][148:490] for y in range(2, 32)]
        check(any(foreground in view[y] for y in range(0, 14)), "no waveform above the axis")
        check(any(foreground in view[y] for y in range(16, 30)), "no waveform below the axis")

        # The configuration file chooses the scheme when --color does not.
        with open(os.path.join(directory, "Zu-Win_config.txt"), "w") as config:
            config.write("* Display Color\r\n1\r\n")
        result = run(program, directory, "--screen", "tune.txt", "--at", "0")
        check(result.returncode == 0, "--screen failed: " + result.stderr)
        _, _, rows = read_png(os.path.join(directory, "tune.png"))
        check({pixel for row in rows for pixel in row} == {(32, 32, 32), (247, 247, 247)}, "not scheme 1")
        if keep:
            os.replace(os.path.join(directory, "tune.png"), os.path.join(keep, "tune-scheme1.png"))

        result = run(program, directory, "--screen", "absent.zu", "--at", "1")
        check(result.returncode == 1, "a missing song must fail")
        check("absent.zu : file not found : ファイルが見つかりません" in result.stderr, result.stderr)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
