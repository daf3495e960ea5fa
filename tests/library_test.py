"""Runs the caller of libedgeboost, as C and as C++: each must end with
status 0 and print nothing, having checked that eight threads at once get
the same bytes in memory and from file to file; and what it made of each
image in memory, at every level, must be the tool's output for the same
image, byte for byte.

usage: library_test.py TOOL PROGRAM...   (EDGEBOOST_RUNNER, when set, is
                                          put before each: an emulator)
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

TOOL = None
PROGRAMS = []
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
ROUNDS = 20 if os.environ.get("EDGEBOOST_COSTLY_RUNS") == "1" else 60


class Library(unittest.TestCase):
    def test_images_in_memory_and_files_on_eight_threads_exact_as_the_tool(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)), tempfile.TemporaryDirectory() as folder:
                result = subprocess.run(RUNNER + [program, folder, str(ROUNDS)], capture_output=True, timeout=900)
                self.assertEqual((result.returncode, result.stderr.decode(errors="replace"), result.stdout), (0, "", b""))
                for bits in (8, 16):
                    for level in range(1, 10):
                        tool = subprocess.run(RUNNER + [TOOL, "-%d" % level, os.path.join(folder, "in-%d.pgm" % bits)],
                                              capture_output=True, timeout=300)
                        with open(os.path.join(folder, "memory-%d-%d.pgm" % (bits, level)), "rb") as f:
                            self.assertTrue(f.read() == tool.stdout, "%d-bit, level %d" % (bits, level))


if __name__ == "__main__":
    TOOL = sys.argv[1]
    PROGRAMS = sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
