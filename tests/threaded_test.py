"""Runs the program whose eight threads call the library at once, as C (its
handlers leave by longjmp) and as C++ (by a throw): each must end with
status 0, having checked every sample and failure itself, and print
nothing.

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


class Threads(unittest.TestCase):
    def test_eight_threads_each_on_streams_of_every_kind_with_failures_between(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)), tempfile.TemporaryDirectory() as folder:
                result = subprocess.run(RUNNER + [program, folder, str(ROUNDS)], capture_output=True, timeout=900)
                self.assertEqual((result.returncode, result.stderr.decode(errors="replace"), result.stdout), (0, "", b""))


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
