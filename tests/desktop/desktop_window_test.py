"""The player's window on an Xvfb display of its own, driven by window_probe: what is drawn
where (from a screenshot), what the mouse and keyboard give, the message box, the render
timer, the CPU an idle window uses, and the error without a display.

Usage: desktop_window_test.py WINDOW_PROBE"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from display_server import own_display

PROBE = sys.argv[1]
SCREEN_SIZE = (800, 700)
OPENING_SIZE = (613, 630)
IMAGE_SIZE = (512, 384)
WINDOW_NAME = "Zu-Win"
# DialogCommand numbers as the probe prints them.
PLAY, STOP, NEXT, COLOUR, DISPLAY_FIX_0 = 1, 2, 4, 5, 6
# Control ids of the template (app/player_dialog.h).
LIST_BOX, PLAY_BUTTON, DISPLAY_AREA, TITLE_BOX, WAV_EXPORT_BOX = 1001, 1002, 1005, 1006, 1007
FIX_RADIO_FIRST, LOOP_BOX, COLOUR_BUTTON, NEXT_BUTTON = 1008, 1016, 1020, 1021
# A pixel this dark or darker is text.
TEXT_DARKNESS = 3 * 110
SIGN_YELLOW = (250, 204, 21)
IDLE_SECONDS = 3.0
# How long a step's output is waited for, and how long a quiet probe has printed all of it.
OUTPUT_PATIENCE = 5.0
OUTPUT_QUIET = 0.4
# No xdotool call takes longer than this, even when the window never shows.
XDOTOOL_PATIENCE = 30
IDLE_CPU_LIMIT = 0.02
# The sample dialog's values line: displayFix, wavExport, then the five edit boxes.
SAMPLE_BOXES = ["80", "2", "100", "90", "110"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED:", message)


class Probe:
    """window_probe running on `display`, its output lines gathered as they come."""

    def __init__(self, display, *arguments):
        environment = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        self.display = display
        self.process = subprocess.Popen([PROBE, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=environment)
        self.lines = queue.Queue()
        threading.Thread(target=self._gather, daemon=True).start()
        self.controls = {}
        self.window_size = None
        self._read_layout()
        self.window = self._find_window()

    def _gather(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _read_layout(self):
        while True:
            line = self.lines.get(timeout=20)
            words = line.split()
            if words[0] == "ready":
                return
            if words[0] == "window":
                self.window_size = (int(words[1]), int(words[2]))
            if words[0] == "control":
                numbers = [int(word) for word in words[1:]]
                self.controls.setdefault(numbers[0], numbers[2:])

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, check=True, timeout=XDOTOOL_PATIENCE).stdout

    def _find_window(self):
        window = self.xdotool("search", "--sync", "--onlyvisible", "--name", WINDOW_NAME).split()[0]
        geometry = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        self.origin = (int(geometry["X"]), int(geometry["Y"]))
        self.size = (int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
        self.xdotool("windowfocus", "--sync", window)
        return window

    def centre(self, control_id):
        x, y, width, height = self.controls[control_id]
        return self.origin[0] + x + width // 2, self.origin[1] + y + height // 2

    def click(self, control_id):
        x, y = self.centre(control_id)
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.1)
        self.xdotool("click", "1")

    def keys(self, *names):
        self.xdotool("key", "--delay", "50", *names)

    def type(self, text):
        self.xdotool("type", "--delay", "50", text)

    def output(self, expected_count, seconds=OUTPUT_PATIENCE):
        """The lines printed from now: `expected_count` of them, waited for up to `seconds`,
        and any more that follow within OUTPUT_QUIET seconds."""
        lines = []
        deadline = time.monotonic() + seconds
        while len(lines) < expected_count and time.monotonic() < deadline:
            try:
                lines.append(self.lines.get(timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                break
        while True:
            try:
                lines.append(self.lines.get(timeout=OUTPUT_QUIET))
            except queue.Empty:
                return lines

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def finish(self):
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return self.process.returncode


def screenshot(display, png_path=None):
    """The whole screen as rows of (red, green, blue)."""
    environment = dict(os.environ, DISPLAY=display)
    if png_path:
        subprocess.run(["import", "-window", "root", png_path], env=environment, check=True)
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=environment,
                         capture_output=True, check=True).stdout
    # "P6", width, height, the largest value, each followed by one blank; then the pixels.
    header = ppm.split(maxsplit=4)[:4]
    width, height = int(header[1]), int(header[2])
    pixels = ppm[len(b" ".join(header)) + 1:]
    check(len(pixels) == width * height * 3, "the screenshot is not 8-bit red, green, blue")
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def region(shot, origin, place):
    x, y, width, height = place
    return [row[origin[0] + x:origin[0] + x + width] for row in shot[origin[1] + y:origin[1] + y + height]]


def dark_rows(pixels):
    """For each row of `pixels`, whether it holds text."""
    return [any(sum(pixel) <= TEXT_DARKNESS for pixel in row) for row in pixels]


def text_lines(pixels):
    """The number of separate bands of rows holding text."""
    bands, inside = 0, False
    for dark in dark_rows(pixels):
        bands += dark and not inside
        inside = dark
    return bands


def check_drawing(probe, shot, screen_rgb):
    check(probe.window_size == OPENING_SIZE, "the opening size is %s, not %s" % (probe.window_size, OPENING_SIZE))
    check(all(abs(a - b) <= 2 for a, b in zip(probe.size, OPENING_SIZE)),
          "the window is %s on the screen, not about %s" % (probe.size, OPENING_SIZE))
    display = probe.controls[DISPLAY_AREA]
    check(display[2:] == list(IMAGE_SIZE), "the display area opens at %s, not %s" % (display[2:], IMAGE_SIZE))
    shown = region(shot, probe.origin, display)
    differing = sum(shown[y][x] != tuple(screen_rgb[(y * IMAGE_SIZE[0] + x) * 3:(y * IMAGE_SIZE[0] + x) * 3 + 3])
                    for y in range(IMAGE_SIZE[1]) for x in range(IMAGE_SIZE[0]))
    check(differing == 0, "%d pixels of the display area differ from the text screen" % differing)

    x, y, width, height = probe.controls[LIST_BOX]
    inside = (x + 4, y + 3, width * 3 // 4, height - 6)  # clear of the frame and the scroll bar
    check(text_lines(region(shot, probe.origin, inside)) == 2, "the list box shows no two names")
    status = (display[0] + display[2] + 2, display[1], 40, 16)
    check(any(dark_rows(region(shot, probe.origin, status))), "no status text right of the display area")
    x, y, width, height = probe.controls[TITLE_BOX]
    check(text_lines(region(shot, probe.origin, (x + 2, y + 2, width - 4, height - 4))) == 1, "the title box is empty")


def values_line(fix, wav_export, boxes):
    return "values %d %d %s" % (fix, wav_export, " ".join(boxes))


def check_steps(probe, steps):
    for number, (action, argument, expected) in enumerate(steps):
        if action == "click":
            probe.click(argument)
        elif action == "keys":
            probe.keys(*argument)
        else:
            probe.type(argument)
        seen = probe.output(len(expected))
        check(seen == expected, "step %d (%s %s) printed %s, not %s" % (number, action, argument, seen, expected))


def test_drawing_and_input(display, screen_rgb, picture):
    probe = Probe(display, "--screen-out", screen_rgb)
    time.sleep(0.5)
    with open(screen_rgb, "rb") as image:
        check_drawing(probe, screenshot(display, picture), image.read())
    loop_typed = ["80", "7", "100", "90", "110"]
    check_steps(probe, [
        ("click", PLAY_BUTTON, ["command %d" % PLAY]),
        ("keys", ["Tab", "Return"], ["command %d" % STOP]),  # the clicked button had the focus
        ("keys", ["space"], ["command %d" % STOP]),
        ("keys", ["shift+Tab", "shift+Tab", "Return", "space"], []),  # the list box takes neither
        ("click", FIX_RADIO_FIRST + 5, ["command %d" % (DISPLAY_FIX_0 + 5), values_line(5, 1, SAMPLE_BOXES)]),
        ("click", WAV_EXPORT_BOX, [values_line(5, 0, SAMPLE_BOXES)]),
        ("keys", ["space"], [values_line(5, 1, SAMPLE_BOXES)]),
        ("click", LOOP_BOX, []),
        ("keys", ["ctrl+a"], []),
        ("type", "7", [values_line(5, 1, loop_typed)]),
        ("keys", ["Return", "KP_Enter"], []),  # Enter in an edit box ends nothing
        ("click", COLOUR_BUTTON, ["command %d" % COLOUR]),
        ("click", NEXT_BUTTON, ["command %d" % NEXT]),
    ])
    before = probe.cpu_seconds()
    time.sleep(IDLE_SECONDS)
    idle_share = (probe.cpu_seconds() - before) / IDLE_SECONDS
    print("idle window: %.1f %% of a core" % (idle_share * 100))
    check(idle_share < IDLE_CPU_LIMIT, "the idle window used %.1f %% of a core" % (idle_share * 100))
    check_steps(probe, [("keys", ["Escape"], ["close"])])
    check(probe.finish() == 0, "the probe did not end cleanly after Escape")


def test_message_box(display):
    probe = Probe(display, "--message", "設定ファイルの Volume が範囲外です")
    time.sleep(0.5)
    centre = region(screenshot(display), probe.origin, (0, probe.size[1] // 3, probe.size[0], probe.size[1] // 3))
    check(any(SIGN_YELLOW in row for row in centre), "no exclamation sign in the middle of the window")
    check_steps(probe, [
        ("click", PLAY_BUTTON, []),  # the dialog takes no input under the message box
        ("keys", ["Tab", "space"], ["message-closed"]),
        ("click", PLAY_BUTTON, ["command %d" % PLAY]),
    ])
    probe.process.terminate()  # SIGTERM asks the window to close, as the session ending does
    check(probe.output(1) == ["close"], "SIGTERM did not ask the window to close")
    check(probe.finish() == 0, "the probe did not end cleanly after SIGTERM")


def test_escape_closes_the_message_box_first(display):
    probe = Probe(display, "--message", "one")
    check_steps(probe, [("keys", ["Escape"], ["message-closed"]), ("keys", ["Escape"], ["close"])])
    check(probe.finish() == 0, "the probe did not end cleanly")


def test_render_timer(display):
    probe = Probe(display, "--timer-ms", "800")
    lines = probe.output(1)
    ticks = [int(line.split()[1]) for line in lines if line.startswith("ticks ")]
    # 800 ms of a 16 ms timer: 50 ticks, fewer where a busy machine let them coalesce.
    check(len(ticks) == 1 and 20 <= ticks[0] <= 51, "the render timer gave %s in 800 ms" % lines)
    probe.keys("Escape")
    check(probe.finish() == 0, "the probe did not end cleanly")


def test_a_drop(display):
    """One drop reaches the caller whole, its paths in the order reported, names with spaces
    and Japanese kept; a drop while a message box is open is ignored."""
    paths = ["/music/c song.zu", "/music/a.ZU", "/music/曲.wav"]
    probe = Probe(display, "--drop", "|".join(paths))
    check(probe.output(1) == ["drop " + "|".join(paths)], "the drop did not arrive whole and in order")
    probe.keys("Escape")
    check(probe.finish() == 0, "the probe did not end cleanly")
    probe = Probe(display, "--message", "busy", "--drop", "/music/a.zu")
    check_steps(probe, [("keys", ["Escape"], ["message-closed"])])  # and no drop line before it
    probe.keys("Escape")
    check(probe.finish() == 0, "the probe did not end cleanly")


def test_no_display():
    environment = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([PROBE], env=environment, capture_output=True, text=True, timeout=30)
    check(result.returncode == 2, "without a display the probe ended with %d" % result.returncode)
    reasons = [line for line in result.stderr.splitlines() if line.startswith("window_probe: ")]
    check(len(reasons) == 1 and len(reasons[0]) > len("window_probe: "),
          "without a display the error was %r" % result.stderr)


def main():
    with own_display("%dx%dx24" % SCREEN_SIZE) as display:
        with tempfile.TemporaryDirectory() as folder:
            test_drawing_and_input(display, os.path.join(folder, "screen.rgb"), "desktop_window.png")
        test_message_box(display)
        test_escape_closes_the_message_box_first(display)
        test_render_timer(display)
        test_a_drop(display)
        test_no_display()
    print("%d failed" % len(failures) if failures else "all passed")
    sys.exit(1 if failures else 0)


main()
