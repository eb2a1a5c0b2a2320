"""An Xvfb display of a test's own. The server picks the first free display number itself
(-displayfd), so tests running side by side never race for one, and nothing is left to clean up
but the server: a command run on it reports its own exit status, not a wrapper's."""
import contextlib
import os
import subprocess

SERVER_STOP_SECONDS = 10


@contextlib.contextmanager
def own_display(screen):
    """Yields the display name (":N") of a fresh Xvfb with one screen of `screen` ("WxHxD")."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    try:
        if not number:
            raise RuntimeError("Xvfb did not start (exit status %s)" % server.wait())
        yield ":" + number
    finally:
        server.terminate()
        try:
            server.wait(timeout=SERVER_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def run_on_own_display(command, screen, environment, **options):
    """Runs `command` (an argument list) on a fresh display; its output is captured as text."""
    with own_display(screen) as display:
        return subprocess.run(command, env=dict(environment, DISPLAY=display), capture_output=True, text=True,
                              **options)
