"""Runs pgmpick, the example program on the graymap library, on streams of
images, as a caller of the library would: each program named must pick
every image of a stream from a pipe and from a file, byte for byte, and
fail as the layer fails.

usage: pgmpick_test.py PROGRAM...   (EDGEBOOST_RUNNER, when set, is put
                                     before each program: an emulator)
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = []
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
# One start of a Windows program under wine can take minutes on a loaded
# machine.
RUN_TIMEOUT = 600

# Samples that a text-mode stream would change: LF, CR and the end-of-file
# byte 0x1A of Windows.
EIGHT_BIT = b"P5\n4 2\n255\n" + bytes([10, 13, 26, 0, 255, 10, 13, 10])
SIXTEEN_BIT_PLAIN = b"P2\n# second\n3 2\n65535\n0 10 65535\n2573 13 26\n"
SIXTEEN_BIT_RAW = b"P5\n3 2\n65535\n" + bytes([0, 0, 0, 10, 255, 255, 10, 13, 0, 13, 0, 26])
STREAM = EIGHT_BIT + SIXTEEN_BIT_PLAIN


def name_of(program):
    name = os.path.basename(program)
    return name[:-4] if name.endswith(".exe") else name


class Picking(unittest.TestCase):
    def run_program(self, program, args, stdin=b""):
        return subprocess.run(RUNNER + [program] + args, input=stdin, capture_output=True, timeout=RUN_TIMEOUT)

    def test_each_image_of_a_stream_from_a_pipe_and_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "two.pgm")
            with open(path, "wb") as f:
                f.write(STREAM)
            for program in PROGRAMS:
                for n, expected in (("1", EIGHT_BIT), ("2", SIXTEEN_BIT_RAW)):
                    for args, stdin, source in (([n], STREAM, "a pipe"), ([n, path], b"", "a file")):
                        with self.subTest(program=name_of(program), image=n, source=source):
                            result = self.run_program(program, args, stdin)
                            self.assertEqual((result.returncode, result.stderr), (0, b""))
                            self.assertEqual(result.stdout, expected)

    def test_failures_are_the_layers(self):
        for program in PROGRAMS:
            name = name_of(program).encode()
            with self.subTest(program=name_of(program), case="past the last image"):
                result = self.run_program(program, ["3"], STREAM)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.replace(b"\r\n", b"\n"),
                                 name + b": standard input: no PGM image: the input is empty\n")
            with self.subTest(program=name_of(program), case="usage"):
                result = self.run_program(program, ["0"])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.replace(b"\r\n", b"\n"), b"usage: " + name + b" N [pgmfile]\n")


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
