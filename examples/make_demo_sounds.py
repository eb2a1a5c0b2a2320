#!/usr/bin/env python3
"""Makes the WAV files that the demo songs take their samples from.

The files are kept in the repository; run this again only to change them. Every sound is
synthesised here from sine waves and seeded noise, at the ADPCM voices' rate of 15700 Hz.
"""
import math
import random
import struct
import wave
from pathlib import Path

RATE = 15700
BLOCK = 256


def write_wav(name, samples):
    with wave.open(str(Path(__file__).with_name(name)), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


def pad():
    """A string-like tone of 64-sample cycles (four to a block): two blocks of attack, then
    four blocks that repeat exactly, so that the song can loop them."""
    harmonics = [1.0, 0.55, 0.35, 0.22, 0.12, 0.08]
    cycle = [sum(a * math.sin(2 * math.pi * (k + 1) * i / 64) for k, a in enumerate(harmonics)) / 1.9
             for i in range(64)]
    attack = 2 * BLOCK
    return [cycle[i % 64] * min(1.0, i / attack) * 0.9 for i in range(6 * BLOCK)]


def clap():
    """Three quick bursts of noise and a short noisy tail."""
    rng = random.Random(5)
    out = []
    previous = 0.0
    for i in range(int(0.18 * RATE)):
        t = i / RATE
        burst = max(math.exp(-((t - start) % 1.0) * 400) if t >= start else 0.0 for start in (0.0, 0.009, 0.018))
        tail = math.exp(-(t - 0.018) * 28) if t >= 0.018 else 0.0
        noise = rng.uniform(-1, 1)
        bright = noise - previous  # a first difference: high frequencies
        previous = noise
        out.append(0.8 * bright * max(burst, 0.6 * tail))
    return out


def boom():
    """A low drum: a sine falling from 90 Hz to 45 Hz under a click, fading over 0.7 s."""
    rng = random.Random(9)
    out = []
    phase = 0.0
    for i in range(int(0.7 * RATE)):
        t = i / RATE
        frequency = 45 + 45 * math.exp(-t * 12)
        phase += 2 * math.pi * frequency / RATE
        click = rng.uniform(-1, 1) * math.exp(-t * 200)
        out.append(0.9 * math.sin(phase) * math.exp(-t * 4.5) + 0.3 * click)
    return out


write_wav("pad.wav", pad())
write_wav("clap.wav", clap())
write_wav("boom.wav", boom())
