"""Runs the program whose eight threads call the library at once, as C (its
handlers leave by longjmp) and as C++ (by a throw): each must end with
status 0, having checked every sample and failure itself, and print
nothing.

Wine's 32-bit loader, where this machine runs it under qemu-i386 (it
cannot run 32-bit code itself), crashes on any program of two threads or
more, however small: there, where the program's threads cannot even start
and end (its --probe), the run is reported and not made.

usage: threaded_test.py PROGRAM...   (EDGEBOOST_RUNNER, when set, is put
                                      before each: an emulator)
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = []
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
# Where every run costs many native ones, fewer rounds: each thread still
# meets every kind of stream and failure dozens of times.
ROUNDS = 120 if os.environ.get("EDGEBOOST_COSTLY_RUNS") == "1" else 400


def threads_cannot_run_here(program):
    """Whether the program is 32-bit Windows, run by wine under qemu-i386,
    and its threads cannot even start and end."""
    with open(program, "rb") as f:
        head = f.read(4096)
    pe = head.find(b"PE\0\0")
    i386 = head[:2] == b"MZ" and pe >= 0 and head[pe + 4:pe + 6] == b"\x4c\x01"
    if not (i386 and RUNNER and os.path.exists("/proc/sys/fs/binfmt_misc/qemu-i386")):
        return False
    # It crashes, or hangs; a start takes some ten seconds there.
    try:
        probe = subprocess.run(RUNNER + [program, "--probe"], capture_output=True, timeout=90)
    except subprocess.TimeoutExpired:
        return True
    return probe.returncode != 0


class Threads(unittest.TestCase):
    def test_eight_threads_each_on_streams_of_every_kind_with_failures_between(self):
        for program in PROGRAMS:
            if threads_cannot_run_here(program):
                print("threaded_test: %s: wine's 32-bit loader under qemu-i386 cannot start threads on this machine:"
                      " not run here" % os.path.basename(program), file=sys.stderr)
                continue
            with self.subTest(program=os.path.basename(program)), tempfile.TemporaryDirectory() as folder:
                result = subprocess.run(RUNNER + [program, folder, str(ROUNDS)], capture_output=True, timeout=900)
                self.assertEqual((result.returncode, result.stderr.decode(errors="replace"), result.stdout), (0, "", b""))


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
