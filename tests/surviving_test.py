"""Runs the program that survives thousands of the library's failures, as
C (its handler leaves by longjmp) and as C++ (by a throw): each must end
with status 0, having checked every message and sample itself, print
nothing, and write to standard output exactly the good images it read.

usage: surviving_test.py PROGRAM...   (EDGEBOOST_RUNNER, when set, is put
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
# Where every run costs many native ones, fewer rounds: each still meets
# every kind of failure hundreds of times. Natively, more than 20,000
# failures beside the good image kept open.
ROUNDS = 300 if os.environ.get("EDGEBOOST_COSTLY_RUNS") == "1" else 7000


class Surviving(unittest.TestCase):
    def test_every_failure_is_survived_and_every_good_image_read_and_written(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)), tempfile.TemporaryDirectory() as folder:
                result = subprocess.run(RUNNER + [program, folder, str(ROUNDS)], capture_output=True, timeout=600)
                self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))
                with open(os.path.join(folder, "expected.pgm"), "rb") as f:
                    expected = f.read()
                self.assertTrue(result.stdout == expected,
                                "standard output holds %d bytes, not the %d of the good images"
                                % (len(result.stdout), len(expected)))


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
