#!/usr/bin/env python3
"""The desktop player for real, on an Xvfb display of its own and SDL's disk audio driver:
what the sound device receives is exactly the song's frames (as the export writes them),
after at most a moment of the silence a paused device plays, and followed only by silence;
the window carries its title and shows the text screen; without a display, without its window
program or without a sound device the player says so; a faulty configuration file ends it once its message has been read.

Usage: desktop_player_test.py PROGRAM WINDOW_TITLE
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from cli_table_test import tune
from display_server import run_on_own_display
from program_runner import check

SONG_TICKS = 150
XVFB_SCREEN = "1024x768x24"
BLUE_BACKGROUND = (32, 32, 247)
MUTED_ROW_MARK = (220, 40, 40)
# Between opening and the first buffer a paused device already plays silence, a chunk or two
# on a busy machine; nothing inside the song may be silence that the song does not have.
LONGEST_SILENCE_BEFORE_THE_SONG_SECONDS = 1


def run_on_display(command, directory, environment, timeout=120):
    """Runs a shell command on a fresh Xvfb display."""
    return run_on_own_display(["sh", "-c", command], XVFB_SCREEN, environment, cwd=directory, timeout=timeout)


def disk_audio(directory, raw_name):
    return dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(directory, raw_name))


def song_as_heard(heard, frames, frame_bytes):
    """What the device received from the song's first frame on: the leading silence the song
    does not have is cut off (compared byte-wise, so it is the same for mono and stereo)."""
    silence_before = len(heard) - len(heard.lstrip(b"\0")) - (len(frames) - len(frames.lstrip(b"\0")))
    check(0 <= silence_before <= LONGEST_SILENCE_BEFORE_THE_SONG_SECONDS * 44100 * frame_bytes,
          "%d bytes of silence came before the song" % silence_before)
    return heard[silence_before:]


def frame_bytes_of(reference_wav):
    """Bytes per frame, from the WAV header's block alignment."""
    return int.from_bytes(reference_wav[32:34], "little")


def check_the_device_hears_the_song(program, directory):
    reference = subprocess.run([program, "--export", "tune.zu", "-o", "reference.wav"], cwd=directory,
                               capture_output=True, text=True)
    check(reference.returncode == 0, "the reference export failed: " + reference.stderr)
    result = run_on_display('"%s" --play --quit-at-end tune.zu' % program, directory, disk_audio(directory, "heard.raw"))
    check(result.returncode == 0, "the player failed: " + result.stderr)
    with open(os.path.join(directory, "reference.wav"), "rb") as file:
        reference_wav = file.read()
    frames = reference_wav[44:]
    with open(os.path.join(directory, "heard.raw"), "rb") as file:
        heard = song_as_heard(file.read(), frames, frame_bytes_of(reference_wav))
    check(heard[:len(frames)] == frames, "the device did not receive the song's frames whole and in order")
    check(len(heard) > len(frames) and not any(heard[len(frames):]), "something other than silence followed the song")


def pixel_colours(png_path):
    """The set of (r, g, b) colours of a screenshot, read through ImageMagick."""
    text = subprocess.run(["convert", png_path, "-depth", "8", "-unique-colors", "txt:-"],
                          capture_output=True, text=True).stdout
    colours = set()
    for line in text.splitlines()[1:]:
        values = line.split("(")[1].split(")")[0].split(",")
        colours.add(tuple(int(float(value)) for value in values[:3]))
    return colours


def check_the_window(program, title, directory):
    script = ('"%s" --play tune.zu other.zu & player=$!; sleep 3; '
              'xdotool search --name "^%s$" > window.txt; import -window root shot.png; kill $player; wait $player'
              % (program, title))
    result = run_on_display(script, directory, disk_audio(directory, "window.raw"))
    check(os.path.getsize(os.path.join(directory, "window.txt")) > 0,
          "no window titled %r: %s" % (title, result.stderr))
    check(BLUE_BACKGROUND in pixel_colours(os.path.join(directory, "shot.png")), "the text screen is not on show")


def text_screen_place(png_path):
    """(x, y, width, height) of the text screen in a screenshot: where its blue background lies."""
    box = subprocess.run(["convert", png_path, "-fill", "black", "+opaque", "rgb(%d,%d,%d)" % BLUE_BACKGROUND,
                          "-format", "%@", "info:"], capture_output=True, text=True).stdout
    size, x, y = box.split("+")
    width, height = size.split("x")
    return int(x), int(y), int(width), int(height)


def check_a_click_mutes_a_channel(program, title, directory):
    """A click on PSG A's row (text row 3) while the song plays marks the row and silences the
    channel: the song's first second is heard as exported, its last seconds are silence."""
    seconds = 8
    with open(os.path.join(directory, "long.zu"), "wb") as file:
        file.write(tune(ticks=int(seconds * 59.94)))
    reference = subprocess.run([program, "--export", "long.zu", "-o", "long-reference.wav"], cwd=directory,
                               capture_output=True, text=True)
    check(reference.returncode == 0, "the reference export failed: " + reference.stderr)
    with open(os.path.join(directory, "long-reference.wav"), "rb") as file:
        reference_wav = file.read()
    frames = reference_wav[44:]
    second = len(frames) // seconds
    # The click comes once the device has played the song's first second, however long the
    # window took to show its first frame and press Play.
    script = ('"%s" --play --quit-at-end long.zu & player=$!; window=$(xdotool search --sync --name "^%s$" | head -1); '
              'while kill -0 $player 2>/dev/null && [ "$(stat -c %%s muted.raw 2>/dev/null || echo 0)" -lt %d ]; do sleep 0.05; done; '
              'import -window root before.png; '
              'place=$(python3 -c "import sys; sys.path.insert(0, \'%s\'); import desktop_player_test as t; '
              'x, y, w, h = t.text_screen_place(\'before.png\'); print(x + w // 2, y + h * 7 // 48)"); '
              'xdotool mousemove $place click 1; sleep 1; import -window root after.png; wait $player; echo "status $?"'
              % (program, title, second + second // 4, os.path.dirname(os.path.abspath(__file__))))
    result = run_on_display(script, directory, disk_audio(directory, "muted.raw"))
    check("status 0" in result.stdout, "the player failed: %s %s" % (result.stdout, result.stderr))
    check(MUTED_ROW_MARK not in pixel_colours(os.path.join(directory, "before.png")), "a row is marked before any click")
    check(MUTED_ROW_MARK in pixel_colours(os.path.join(directory, "after.png")), "the clicked row is not marked as muted")
    with open(os.path.join(directory, "muted.raw"), "rb") as file:
        heard = song_as_heard(file.read(), frames, frame_bytes_of(reference_wav))
    check(heard[:second] == frames[:second], "the first second is not the song as exported")
    check(any(frames[-3 * second:]) and not any(heard[len(frames) - 3 * second:len(frames)]),
          "the muted channel is still heard at the song's end")


def check_without_a_display(program, directory):
    environment = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([program], cwd=directory, env=environment, capture_output=True, text=True, timeout=30)
    check(result.returncode == 1, "without a display the exit status must be 1, not %d" % result.returncode)
    check("--export" in result.stderr and "--screen" in result.stderr, "no pointer to --export: " + result.stderr)


def check_without_its_window_program(program, directory):
    """A player apart from its window program says where it looked for it; its commands work."""
    folder = os.path.join(directory, "player-alone")
    os.mkdir(folder)
    alone = shutil.copy(program, folder)
    result = run_on_display('"%s"' % alone, directory, dict(os.environ))
    window_program = os.path.basename(program) + "-window"
    check(result.returncode == 1, "without its window program the exit status must be 1, not %d" % result.returncode)
    check(window_program + ": No such file or directory" in result.stderr and "--export" in result.stderr,
          "the missing window program is not named: " + result.stderr)
    export = subprocess.run([alone, "--export", "tune.zu", "-o", os.path.join(folder, "tune.wav")], cwd=directory,
                            capture_output=True, text=True, timeout=60)
    check(export.returncode == 0, "the player's export needs its window program: " + export.stderr)


def check_without_a_sound_device(program, directory):
    environment = dict(os.environ, SDL_AUDIODRIVER="no-such-driver")
    result = run_on_display('"%s" --play --quit-at-end tune.zu' % program, directory, environment)
    check(result.returncode == 1, "a failed device must end --quit-at-end with status 1: %s" % result.stderr)
    check("no-such-driver" in result.stderr or "not available" in result.stderr.lower(),
          "the device's error text is not shown: " + result.stderr)


def check_a_configuration_error_ends_the_player(program, title, directory):
    """Its message shows first; once OK has closed it (Enter), the player ends with status 1."""
    folder = os.path.join(directory, "faulty-configuration")
    os.mkdir(folder)
    with open(os.path.join(folder, "Zu-Win_config.txt"), "wb") as file:
        file.write(b"* Master Volume\r\n80\r\n* PCM Volume\r\n")
    script = ('"%s" & player=$!; window=$(xdotool search --sync --name "^%s$" | head -1); sleep 1; '
              'xdotool windowfocus --sync "$window" key Return; wait $player; echo "status $?"' % (program, title))
    result = run_on_display(script, folder, disk_audio(folder, "none.raw"))
    check("status 1" in result.stdout, "a configuration error must end the player with status 1: %s %s"
          % (result.stdout, result.stderr))


def main():
    program, title = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as directory:
        for name in ("tune.zu", "other.zu"):
            with open(os.path.join(directory, name), "wb") as file:
                file.write(tune(ticks=SONG_TICKS))
        check_the_device_hears_the_song(program, directory)
        check_the_window(program, title, directory)
        check_a_click_mutes_a_channel(program, title, directory)
        check_without_a_display(program, directory)
        check_without_its_window_program(program, directory)
        check_without_a_sound_device(program, directory)
        check_a_configuration_error_ends_the_player(program, title, directory)
    print("7 passed, 0 failed")


if __name__ == "__main__":
    main()
