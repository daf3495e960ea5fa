"""Runs the example programs on the graymap library as their users would:
pgmpick must pick every image of a stream from a pipe and from a file, byte
for byte, and fail as the library fails; pgmcheck must check files of
streams of images in one process, report each bad one with the library's
message and go on, and say by its status whether any was bad; pgmstats must
describe every image of many files read on several threads, in the files'
order, each bad file reported after its good images.

usage: examples_test.py [--one-run-each] pgmpick|pgmcheck|pgmstats PROGRAM...
       (each PROGRAM the example built once more, as C and as C++;
        EDGEBOOST_RUNNER, when set, is put before each: an emulator;
        --one-run-each, where every start costs many seconds, runs the
        case that meets most of the program once for each program)
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = []
ONE_RUN_EACH = False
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


def run_program(program, args, stdin=b""):
    result = subprocess.run(RUNNER + [program] + args, input=stdin, capture_output=True, timeout=RUN_TIMEOUT)
    return result.returncode, result.stdout, result.stderr.replace(b"\r\n", b"\n")


class Picking(unittest.TestCase):
    def test_each_image_of_a_stream_from_a_pipe_and_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "two.pgm")
            with open(path, "wb") as f:
                f.write(STREAM)
            cases = [(n, expected, args, stdin, source) for n, expected in (("2", SIXTEEN_BIT_RAW), ("1", EIGHT_BIT))
                     for args, stdin, source in (([n], STREAM, "a pipe"), ([n, path], b"", "a file"))]
            for program in PROGRAMS:
                for n, expected, args, stdin, source in cases[:1] if ONE_RUN_EACH else cases:
                    with self.subTest(program=name_of(program), image=n, source=source):
                        self.assertEqual(run_program(program, args, stdin), (0, expected, b""))

    def test_failures_are_the_librarys(self):
        if ONE_RUN_EACH:
            self.skipTest("one run each")
        for program in PROGRAMS:
            name = name_of(program).encode()
            with self.subTest(program=name_of(program), case="past the last image"):
                self.assertEqual(run_program(program, ["3"], STREAM),
                                 (1, b"", name + b": standard input: no PGM image after image 2: the input ends there\n"))
            with self.subTest(program=name_of(program), case="usage"):
                self.assertEqual(run_program(program, ["0"]), (1, b"", b"usage: " + name + b" N [pgmfile]\n"))


class Checking(unittest.TestCase):
    def test_every_file_is_checked_and_each_bad_one_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            files = {
                "good.pgm": STREAM + b"\n# nothing after the last image\n",
                "cut.pgm": EIGHT_BIT + SIXTEEN_BIT_RAW[:-3],
                "color.pgm": b"P6\n1 1\n255\n\0\0\0",
                "also-good.pgm": SIXTEEN_BIT_RAW,
                "picture.png": b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR",
                "above.pgm": b"P2\n2 1\n10\n5 11\n",
            }
            for file, content in files.items():
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(content)
            missing = os.path.join(folder, "missing.pgm")
            names = [os.path.join(folder, file) for file in files] + [missing, folder]
            for program in PROGRAMS:
                name = name_of(program).encode()
                with self.subTest(program=name_of(program), case="good and bad files"):
                    status, out, err = run_program(program, names)
                    path = lambda file: os.path.join(folder, file).encode()
                    self.assertEqual((status, out), (1, b""))
                    self.assertEqual(err.decode().splitlines(), [line.decode() for line in (
                        name + b": " + path("cut.pgm") + b": input ends in row 2 of 2",
                        name + b": " + path("color.pgm") + b": a PPM (color) image: " + name +
                        b" reads grayscale PGM, P2 or P5 (gm convert in.ppm pgm:- makes one)",
                        name + b": " + path("picture.png") + b": a PNG image: " + name +
                        b" reads grayscale PGM, P2 or P5 (gm convert in.png pgm:- makes one)",
                        name + b": " + path("above.pgm") + b": row 1, column 2: sample 11 is above maxval 10",
                        name + b": " + missing.encode() + b": No such file or directory",
                        name + b": " + folder.encode() + b": Is a directory")])
                if ONE_RUN_EACH:
                    continue
                with self.subTest(program=name_of(program), case="good files alone"):
                    self.assertEqual(run_program(program, [names[0], names[3]]), (0, b"", b""))
                with self.subTest(program=name_of(program), case="usage"):
                    self.assertEqual(run_program(program, []), (1, b"", b"usage: " + name + b" pgmfile...\n"))


class Describing(unittest.TestCase):
    def test_every_image_of_many_files_read_on_several_threads(self):
        with tempfile.TemporaryDirectory() as folder:
            good = [os.path.join(folder, "%02d.pgm" % i) for i in range(40)]
            for i, path in enumerate(good):
                with open(path, "wb") as f:
                    f.write(STREAM if i % 2 else SIXTEEN_BIT_RAW)
            cut = os.path.join(folder, "cut.pgm")
            with open(cut, "wb") as f:
                f.write(EIGHT_BIT + SIXTEEN_BIT_RAW[:-3])
            missing = os.path.join(folder, "missing.pgm")
            names = good[:20] + [cut] + good[20:] + [missing]
            # The means: 8-bit (10+13+26+0+255+10+13+10)/8, 16-bit
            # (0+10+65535+2573+13+26)/6 for both encodings.
            eight, sixteen = "1 4 2 255 42.12", "3 2 65535 11359.50"
            expected = []
            for path in names:
                if path == cut:
                    expected.append(path + " " + eight)
                elif path in good:
                    index = good.index(path)
                    expected += [path + " " + eight, path + " 2 " + sixteen] if index % 2 else [path + " 1 " + sixteen]
            for program in PROGRAMS:
                name = name_of(program)
                with self.subTest(program=name):
                    status, out, err = run_program(program, names)
                    self.assertEqual((status, out.decode().splitlines()), (1, expected))
                    self.assertEqual(err.decode().splitlines(), [
                        name + ": " + cut + ": input ends in row 2 of 2",
                        name + ": " + missing + ": No such file or directory"])


if __name__ == "__main__":
    arguments = sys.argv[1:]
    ONE_RUN_EACH = arguments[0] == "--one-run-each"
    if ONE_RUN_EACH:
        arguments.pop(0)
    suite = {"pgmpick": Picking, "pgmcheck": Checking, "pgmstats": Describing}[arguments[0]]
    PROGRAMS = arguments[1:]
    unittest.main(argv=sys.argv[:1], defaultTest=suite.__name__, verbosity=2)
