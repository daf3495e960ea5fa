"""Runs the built edgeboost as a user would and checks what it writes.

usage: run_test.py EDGEBOOST [unittest arguments]

EDGEBOOST_RUNNER, when set, is a command put before the executable (an
emulator, say). Every expected image comes from `enhance`, a plain
transcription of the pixel rule.
"""
import os
import random
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

EXECUTABLE = None
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
SYNOPSIS = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )"
USAGE = "usage: edgeboost " + SYNOPSIS + "\n"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def enhance(width, height, maxval, rows, level):
    """The expected output rows of an image, sample by sample."""
    w = f32(level / 10.0)
    c = f32(1.0 - w)
    out = [list(r) for r in rows]
    for y in range(1, height - 1):
        for x in range(1, width - 1):
            s = sum(rows[y + dy][x + dx] for dy in (-1, 0, 1) for dx in (-1, 0, 1))
            q = int((rows[y][x] - s * w / 9) / c + 0.5)
            out[y][x] = 0 if q < 0 else min(q, maxval)
    return out


def raw_pgm(width, height, maxval, rows):
    data = bytearray(b"P5\n%d %d\n%d\n" % (width, height, maxval))
    for r in rows:
        for v in r:
            data += bytes([v]) if maxval < 256 else bytes([v >> 8, v & 255])
    return bytes(data)


def plain_pgm(width, height, maxval, rows):
    lines = ["P2", "# made by the tests", "%d %d" % (width, height), str(maxval)]
    lines += [" ".join(map(str, r)) for r in rows]
    return ("\n".join(lines) + "\n").encode()


def random_rows(rng, width, height, maxval):
    return [[rng.randint(0, maxval) for _ in range(width)] for _ in range(height)]


def run(args, stdin=b"", stdout=subprocess.PIPE, cwd=None):
    return subprocess.run(RUNNER + [EXECUTABLE] + args, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=cwd, timeout=60)


class Folder(unittest.TestCase):
    """Gives each test an empty folder to run in."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.addCleanup(self._folder.cleanup)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)


# Its centre comes out differently at each level, so the output shows the level.
LEVEL_PROBE = (3, 3, 255, [[90, 90, 90], [90, 100, 90], [90, 90, 90]])
# A different image on standard input shows which input was read.
STDIN_PROBE = (3, 3, 255, [[200, 200, 200], [200, 100, 200], [200, 200, 200]])


class CommandLine(Folder):
    def expect_output(self, args, level, probe):
        result = run(args, stdin=raw_pgm(*STDIN_PROBE), cwd=self.folder)
        self.assertEqual(result.stderr, b"", args)
        self.assertEqual(result.returncode, 0, args)
        self.assertEqual(result.stdout, raw_pgm(3, 3, 255, enhance(*probe, level)), args)

    def test_level_and_input_choice(self):
        self.write("image.pgm", raw_pgm(*LEVEL_PROBE))
        self.write("-4", raw_pgm(*LEVEL_PROBE))
        cases = [
            ([], 9, STDIN_PROBE),
            (["-3"], 3, STDIN_PROBE),
            (["-3", "image.pgm"], 3, LEVEL_PROBE),
            (["image.pgm"], 9, LEVEL_PROBE),
            (["-1"], 1, STDIN_PROBE),
            (["-9"], 9, STDIN_PROBE),
            # What follows the digits is ignored; a sign and leading zeros are read.
            (["-4abc"], 4, STDIN_PROBE),
            (["-+4"], 4, STDIN_PROBE),
            (["-04"], 4, STDIN_PROBE),
            (["- 7"], 7, STDIN_PROBE),
            (["-5x"], 5, STDIN_PROBE),
            # A lone dash is a file name, and names standard input.
            (["-"], 9, STDIN_PROBE),
            (["-2", "-"], 2, STDIN_PROBE),
            # Only the first argument is an option; the second is a file.
            (["-3", "-4"], 3, LEVEL_PROBE),
        ]
        for args, level, probe in cases:
            with self.subTest(args=args):
                self.expect_output(args, level, probe)

    def test_every_level(self):
        for level in range(1, 10):
            with self.subTest(level=level):
                self.expect_output(["-%d" % level], level, STDIN_PROBE)

    def test_usage_errors(self):
        self.write("image.pgm", raw_pgm(*LEVEL_PROBE))
        self.write("-4", raw_pgm(*LEVEL_PROBE))
        cases = [
            ["-0"], ["-10"], ["--4"], ["-x"], ["-photo"], ["- "], ["--"], ["-2147483648"],
            # Too many digits for an int: wrapping round would give 4.
            ["-4294967300"], ["-99999999999999999999"],
            ["image.pgm", "-3"], ["-3", "image.pgm", "more"], ["image.pgm", "image.pgm"],
            ["-", "-"], ["-3", "-4", "more"], ["-0", "no-such-file"], ["-x", "image.pgm"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run(args, stdin=raw_pgm(*STDIN_PROBE), cwd=self.folder)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), USAGE)
                self.assertEqual(result.stdout, b"")

    def test_file_is_opened_before_leftover_arguments_are_rejected(self):
        for args in (["no-such.pgm", "more"], ["-3", "no-such.pgm", "more"]):
            with self.subTest(args=args):
                result = run(args, cwd=self.folder)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), "edgeboost: no-such.pgm: No such file or directory\n")
                self.assertEqual(result.stdout, b"")

    def test_version(self):
        result = run(["--version"])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^edgeboost \d+\.\d+\.\d+\n$")


class Images(Folder):
    def expect_enhanced(self, width, height, maxval, rows, level, encode=raw_pgm, from_file=False):
        data = encode(width, height, maxval, rows)
        if from_file:
            self.write("in.pgm", data)
            result = run(["-%d" % level, "in.pgm"], cwd=self.folder)
        else:
            result = run(["-%d" % level], stdin=data)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        expected = raw_pgm(width, height, maxval, enhance(width, height, maxval, rows, level))
        self.assertEqual(result.stdout, expected)

    def test_stated_examples(self):
        rows = [[10, 10, 10, 10], [10, 50, 10, 10], [10, 10, 10, 10]]
        for level, middle in ((1, [10, 54, 10, 10]), (5, [10, 86, 6, 10]), (9, [10, 255, 0, 10])):
            with self.subTest(level=level):
                result = run(["-%d" % level], stdin=plain_pgm(4, 3, 255, rows))
                self.assertEqual(result.stdout, raw_pgm(4, 3, 255, [rows[0], middle, rows[2]]))
        for rows in ([[2, 2, 2], [2, 4, 2], [2, 2, 0]], [[1, 1, 1], [1, 3, 1], [1, 0, 0]]):
            with self.subTest(rows=rows):
                self.assertEqual(run(["-2"], stdin=raw_pgm(3, 3, 255, rows)).stdout, raw_pgm(3, 3, 255, rows))

    def test_narrow_and_short_images_pass_unchanged(self):
        rng = random.Random(1)
        for width, height in ((1, 1), (1, 5), (2, 7), (5, 1), (6, 2), (2, 2), (1, 2)):
            rows = random_rows(rng, width, height, 255)
            with self.subTest(width=width, height=height):
                result = run(["-9"], stdin=raw_pgm(width, height, 255, rows))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, raw_pgm(width, height, 255, rows))

    def test_one_row_image_leaves_the_next_image_alone(self):
        # Reading a second row would take the next image's bytes as a row.
        first = raw_pgm(3, 1, 255, [[1, 2, 3]])
        result = run([], stdin=first + raw_pgm(3, 2, 255, [[4, 5, 6], [7, 8, 9]]))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, first)

    def test_flat_images_are_unchanged_at_every_level(self):
        for maxval, value in ((1, 1), (255, 0), (255, 37), (255, 255), (65535, 40000), (65535, 65535)):
            rows = [[value] * 6 for _ in range(5)]
            for level in range(1, 10):
                with self.subTest(maxval=maxval, value=value, level=level):
                    result = run(["-%d" % level], stdin=raw_pgm(6, 5, maxval, rows))
                    self.assertEqual(result.stdout, raw_pgm(6, 5, maxval, rows))

    def test_line_end_bytes_pass_through(self):
        # 0x0A, 0x0D and 0x1A are samples like any other, in the border and inside.
        rows = [[10, 13, 26, 10], [13, 26, 10, 13], [26, 10, 13, 26], [10, 13, 26, 10]]
        for level in (1, 9):
            for from_file in (False, True):
                with self.subTest(level=level, from_file=from_file):
                    self.expect_enhanced(4, 4, 255, rows, level, from_file=from_file)

    def test_random_images_match_the_rule(self):
        rng = random.Random(2)
        maxvals = (1, 2, 7, 100, 255, 256, 1000, 4095, 65535)
        for trial in range(60):
            width, height = rng.randint(1, 12), rng.randint(1, 9)
            maxval = maxvals[trial % len(maxvals)]
            level = rng.randint(1, 9)
            encode = raw_pgm if trial % 3 else plain_pgm
            rows = random_rows(rng, width, height, maxval)
            with self.subTest(trial=trial, width=width, height=height, maxval=maxval, level=level):
                self.expect_enhanced(width, height, maxval, rows, level, encode, from_file=trial % 2 == 0)

    def test_larger_image_matches_the_rule(self):
        rng = random.Random(3)
        for maxval in (255, 65535):
            rows = random_rows(rng, 300, 40, maxval)
            with self.subTest(maxval=maxval):
                self.expect_enhanced(300, 40, maxval, rows, 9)


class Failures(Folder):
    def expect_failure(self, result, message):
        self.assertEqual(result.returncode, 1)
        stderr = result.stderr.decode()
        self.assertTrue(stderr.startswith("edgeboost: "), stderr)
        self.assertIn(message, stderr)
        self.assertEqual(stderr.count("\n"), 1, stderr)

    def test_input_cut_at_every_byte(self):
        rows = [[10, 13, 26], [0, 255, 1], [7, 8, 9], [200, 100, 50]]
        for encode in (raw_pgm, plain_pgm):
            image = encode(3, 4, 255, rows)
            complete = run([], stdin=image).stdout
            # A plain image cut inside its last sample still holds a valid image.
            cut_at = len(image) if encode is raw_pgm else image.rstrip().rfind(b" ") + 1
            for length in range(cut_at):
                with self.subTest(encode=encode.__name__, length=length):
                    result = run([], stdin=image[:length])
                    self.expect_failure(result, "ends")
                    # Rows written before the failure stay written; nothing else.
                    # (A plain sample cut short is a smaller valid sample.)
                    if encode is raw_pgm:
                        self.assertTrue(complete.startswith(result.stdout))
                    elif result.stdout:
                        self.assertEqual((len(result.stdout) - len(b"P5\n3 4\n255\n")) % 3, 0)

    def test_malformed_headers(self):
        cases = [
            (b"", "ends inside the PGM header"),
            (b"P6\n1 1\n255\n\0\0\0", "not a PGM image"),
            (b"P1\n1 1\n1\n", "not a PGM image"),
            (b"GIF89a", "not a PGM image"),
            (b"P5\n0 1\n255\n", "width 0 out of range"),
            (b"P5\n1 0\n255\n", "height 0 out of range"),
            (b"P5\n3000000000 1\n255\n", "width out of range"),
            (b"P5\n1 1\n70000\n\0\0", "maxval out of range"),
            (b"P5\n1 1\n0\n\0", "maxval 0 out of range"),
            (b"P5\n1 one\n255\n\0", "height is not a decimal number"),
        ]
        for data, message in cases:
            with self.subTest(data=data):
                result = run([], stdin=data)
                self.expect_failure(result, message)
                self.assertEqual(result.stdout, b"")

    def test_malformed_rasters(self):
        # The output header is already out when the raster turns out bad.
        cases = [
            (b"P2 2 1 100 50 101", b"P5\n2 1\n100\n", "above maxval 100"),
            (b"P5 2 1 100\n\x32\x65", b"P5\n2 1\n100\n", "sample 101 is above maxval 100"),
            (b"P5 2 1 1000\n\x03\xe8\x03\xe9", b"P5\n2 1\n1000\n", "sample 1001 is above maxval 1000"),
            (b"P2 3 1 255 1 2x 3", b"P5\n3 1\n255\n", "not a decimal number"),
        ]
        for data, header, message in cases:
            with self.subTest(data=data):
                result = run([], stdin=data)
                self.expect_failure(result, message)
                self.assertEqual(result.stdout, header)

    def test_unreadable_files(self):
        os.mkdir(os.path.join(self.folder, "folder"))
        for name, reason in (("missing.pgm", "No such file or directory"), ("folder", "Is a directory")):
            with self.subTest(name=name):
                result = run([name], cwd=self.folder)
                self.expect_failure(result, "%s: %s" % (name, reason))
                self.assertEqual(result.stdout, b"")

    def test_full_output_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        rng = random.Random(4)
        for height in (3, 2000):
            with self.subTest(height=height), open("/dev/full", "wb") as full:
                result = run([], stdin=raw_pgm(50, height, 255, random_rows(rng, 50, height, 255)), stdout=full)
                self.expect_failure(result, "No space left on device")


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
