"""What the end-to-end tests share: running one of the programs and failing with a message."""
import subprocess
import sys


def run(program, directory, *arguments):
    return subprocess.run([program, *arguments], cwd=directory, capture_output=True, text=True)


def check(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)
