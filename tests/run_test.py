"""Runs the built edgeboost as a user would and checks what it writes.

usage: run_test.py EDGEBOOST [GROUP | GROUP.TEST]...
       (python3 tests/run_test.py build/edgeboost Faults, or ctest -R run.Faults)

EDGEBOOST_RUNNER, when set, is a command put before the executable (an
emulator, say); MAKE_IMAGE is the image maker, by default tests/make_image
of the build the executable is in; EDGEBOOST_REFERENCE is the native build
that the SameAsNative group compares with. Every expected image comes from
`enhance`, a plain transcription of the pixel rule. Where every test that
ran was skipped, the status is 77, which ctest counts as skipped.
"""
import concurrent.futures
import fcntl
import os
import pty
import random
import re
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

EXECUTABLE = None
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
SYNOPSIS = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )"
USAGE = "usage: edgeboost " + SYNOPSIS + "\n"
# Long enough for one start of the 32-bit Windows program under wine and
# qemu-i386, which can take minutes on a loaded machine.
RUN_TIMEOUT = 600
# How long a test may run in all before the processes it waits for are
# ended and it fails: natively seconds, under wine and qemu-i386 minutes.
TEST_BOUND = 1500 if RUNNER else 150
# How long a test waits for output that must come while its producer
# pauses: a native start takes milliseconds, one under an emulator seconds.
PAUSE_WAIT = 60 if RUNNER else 10


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def enhance_row(above, row, below, maxval, level):
    """The expected output of an interior row, sample by sample."""
    w = f32(level / 10.0)
    c = f32(1.0 - w)
    out = list(row)
    for x in range(1, len(row) - 1):
        s = sum(r[x - 1] + r[x] + r[x + 1] for r in (above, row, below))
        q = int((row[x] - s * w / 9) / c + 0.5)
        out[x] = 0 if q < 0 else min(q, maxval)
    return out


def enhance(width, height, maxval, rows, level):
    """The expected output rows of an image."""
    out = [list(r) for r in rows]
    for y in range(1, height - 1):
        out[y] = enhance_row(rows[y - 1], rows[y], rows[y + 1], maxval, level)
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


# The sanitizer build notes on standard error each allocation it refuses
# (rows as wide as an enormous header declares); the tool's own messages are
# what the tests read.
SANITIZER_NOTE = re.compile(rb"^==\d+==WARNING: AddressSanitizer failed to allocate .*\n", re.MULTILINE)


def own_messages(stderr):
    return SANITIZER_NOTE.sub(b"", stderr)


# For the tests that run the tool thousands of times: the sanitizer build's
# leak check costs most of a short run, and the other tests keep it on.
QUICK_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
# Where each run costs many native ones, under an emulator or the
# sanitizers, the tests that run the tool thousands of times take fewer
# cases, each standing for a kind.
COSTLY_RUNS = bool(RUNNER) or os.environ.get("EDGEBOOST_COSTLY_RUNS") == "1"


# Under wine a start now and then fails before the program runs, with
# status 1 and not a word (seen once, as another test started just after
# the prefix was made). edgeboost never fails without a message, so such a
# run is made again, once.
UNDER_WINE = any(os.path.basename(part).startswith("wine") for part in RUNNER)


def run(args, stdin=b"", stdout=subprocess.PIPE, cwd=None, env=None):
    for attempt in (1, 2):
        result = subprocess.run(RUNNER + [EXECUTABLE] + args, input=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, cwd=cwd, env=env, timeout=RUN_TIMEOUT)
        wine_failed = UNDER_WINE and result.returncode != 0 and not result.stderr and not result.stdout
        if not wine_failed or attempt == 2:
            break
    result.stderr = own_messages(result.stderr)
    return result


class Folder(unittest.TestCase):
    """Gives each test an empty folder to run in, and ends every process it
    starts with the test, at the latest, or once the test has run past its
    bound: then the test fails, naming the processes it was waiting for."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name
        self.addCleanup(self._folder.cleanup)
        self._processes = []
        self._overdue = []
        watchdog = threading.Timer(TEST_BOUND, self._end_overdue_processes)
        watchdog.daemon = True
        watchdog.start()
        self.addCleanup(self._fail_if_overdue)
        self.addCleanup(watchdog.cancel)

    def _end_overdue_processes(self):
        for process in self._processes:
            if process.poll() is None:
                self._overdue.append(shlex.join(str(arg) for arg in process.args))
                process.kill()

    def _fail_if_overdue(self):
        if self._overdue:
            self.fail("still waiting after %d s for %s, which were ended" % (TEST_BOUND, "; ".join(self._overdue)))

    def start_command(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self._processes.append(process)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()

        self.addCleanup(end)
        return process

    def start(self, args, **kwargs):
        """The tool, started with the arguments."""
        return self.start_command(RUNNER + [EXECUTABLE] + args, **kwargs)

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
            # Decimal, never octal: 08 and 09 are levels.
            (["-08"], 8, STDIN_PROBE),
            (["-09"], 9, STDIN_PROBE),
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
            ["-0"], ["-10"], ["-010"], ["--4"], ["-x"], ["-photo"], ["- "], ["--"], ["-2147483648"],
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

    def test_messages_name_the_program_by_the_last_part_of_its_path(self):
        # What follows the last separator of the path the program was started
        # by: '/' on POSIX systems, where a backslash is a character of a name
        # like any other; '/' or '\\' on Windows, where ".exe" goes too.
        path = os.path.abspath(EXECUTABLE)
        if path.endswith(".exe"):
            cases = [("Z:" + path.replace("/", "\\"), "edgeboost"), (path, "edgeboost")]
        else:
            link = os.path.join(self.folder, "back\\slash")
            os.symlink(path, link)
            cases = [(link, "back\\slash")]
        for started_as, name in cases:
            with self.subTest(started_as=started_as):
                result = subprocess.run(RUNNER + [started_as, "-0"], capture_output=True, timeout=RUN_TIMEOUT)
                self.assertEqual(result.stderr.decode(), "usage: %s %s\n" % (name, SYNOPSIS))

    def test_version(self):
        result = run(["--version"])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(), r"^edgeboost \d+\.\d+\.\d+\n$")

    def test_help(self):
        # Only as the first argument; elsewhere it is a file name like any other.
        result = run(["--help"])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0] + "\n", USAGE)
        self.assertTrue(any(line.lstrip().startswith("-N") for line in lines), lines)
        self.assertTrue(any(line.lstrip().startswith("pgmfile") for line in lines), lines)
        result = run(["-3", "--help"], cwd=self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "edgeboost: --help: No such file or directory\n")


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

    def test_images_larger_than_the_stream_buffers(self):
        # Rows cross the ends of the input and output buffers, two-byte
        # samples among them, read from a file and from a pipe.
        rng = random.Random(9)
        for maxval, height in ((255, 400), (65535, 240)):
            rows = random_rows(rng, 701, height, maxval)
            data = raw_pgm(701, height, maxval, rows)
            expected = raw_pgm(701, height, maxval, enhance(701, height, maxval, rows, 5))
            self.write("in.pgm", data)
            for args, stdin in ((["-5", "in.pgm"], b""), (["-5"], data)):
                with self.subTest(maxval=maxval, args=args):
                    result = run(args, stdin=stdin, cwd=self.folder)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout, expected)

# Samples that a text-mode stream would translate or take as its end.
LINE_ENDS = raw_pgm(5, 4, 255, [[10, 13, 26, 10, 13], [26, 10, 13, 26, 10], [13, 26, 26, 13, 10],
                                [10, 10, 13, 13, 26]])
SIXTEEN_BIT = raw_pgm(4, 3, 65535, [[0, 2570, 3341, 6682], [65535, 10, 13, 26], [256, 1, 65280, 4369]])


class SameAsNative(Folder):
    """A program for another system gives the bytes, messages and statuses of
    a native build (EDGEBOOST_REFERENCE) on the same command lines."""

    def setUp(self):
        super().setUp()
        self.reference = os.environ.get("EDGEBOOST_REFERENCE")
        if not self.reference or not os.path.isfile(self.reference):
            self.skipTest("no native build to compare with at %r: build the default preset first, or configure "
                          "with -DEDGEBOOST_REFERENCE=PATH" % self.reference)

    def expect_same(self, cases):
        def both(case):
            args, stdin = case
            expected = subprocess.run([self.reference] + args, input=stdin, cwd=self.folder,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            return run(args, stdin=stdin, cwd=self.folder), expected

        # Two at a time: a start under emulation can take a minute.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(both, cases))
        for (args, _), (got, expected) in zip(cases, results):
            with self.subTest(args=args):
                self.assertEqual(got.returncode, expected.returncode)
                self.assertEqual(got.stdout, expected.stdout)
                self.assertEqual(got.stderr.decode(errors="replace"), expected.stderr.decode(errors="replace"))

    def test_windows_cases(self):
        # Untranslated bytes from a file and from standard input, two-byte
        # samples, and names beyond any ANSI code page, found and missing.
        self.write("Jürgen café.pgm", LINE_ENDS)
        self.write("漢字-16.pgm", SIXTEEN_BIT)
        self.expect_same([(["-3"], LINE_ENDS), (["-9", "Jürgen café.pgm"], b""), (["-5", "漢字-16.pgm"], b""),
                          (["-0"], b""), (["Jürgen-漢字-Ωmega.pgm"], b"")])

    def test_more_command_lines(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "examples", "sample.pgm"), "rb") as f:
            self.write("sample.pgm", f.read())
        self.write("line-ends.pgm", LINE_ENDS)
        self.expect_same([
            (["-9", "line-ends.pgm"], b""), ([], LINE_ENDS), (["sample.pgm"], b""), (["-1", "-"], LINE_ENDS),
            (["-x"], b""), (["a", "b"], b""), (["missing.pgm"], b""), (["line-ends.pgm", "more"], b""),
            ([], LINE_ENDS[:20]), (["--version"], b""), (["-2", "Jürgen café.pgm", "more"], b""),
        ])


def write_all(descriptor, data, in_pieces=False, close=True):
    """Writes the data, at once or in small pieces with pauses, and closes."""
    step = 97 if in_pieces else len(data)
    for start in range(0, len(data), max(step, 1)):
        piece = memoryview(data)[start:start + step]
        while piece:
            piece = piece[os.write(descriptor, piece):]
        if in_pieces:
            time.sleep(0.002)
    if close:
        os.close(descriptor)


def standard_input_of_kind(kind):
    """The tool's end and the test's end of a pipe, a socket or a terminal
    (a pseudo-terminal in raw mode, which passes every byte as it is)."""
    if kind == "pipe":
        return os.pipe()
    if kind == "socket":
        tool_end, our_end = socket.socketpair()
        return tool_end.detach(), our_end.detach()
    our_end, tool_end = pty.openpty()
    tty.setraw(tool_end)
    return tool_end, our_end


def read_while_paused(tool, wanted):
    """What the tool writes, up to wanted bytes, while its producer pauses:
    as much as comes within PAUSE_WAIT seconds, after which the tool is
    killed."""
    received = bytearray()

    def read_wanted():
        while len(received) < wanted:
            piece = os.read(tool.stdout.fileno(), wanted - len(received))
            if not piece:
                return
            received.extend(piece)

    reader = threading.Thread(target=read_wanted)
    reader.start()
    reader.join(timeout=PAUSE_WAIT)
    if reader.is_alive():
        tool.kill()
        reader.join()
    return bytes(received)


class Streams(Folder):
    """Runs that share one open file each take their own image and leave the
    rest of the file to the next."""

    def run_on_open_file(self, path, args, runs):
        with open(path, "rb") as f:
            results = [subprocess.run(RUNNER + [EXECUTABLE] + args, stdin=f, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=RUN_TIMEOUT) for _ in range(runs)]
            return results, os.lseek(f.fileno(), 0, os.SEEK_CUR)

    def test_each_run_takes_the_next_image(self):
        rng = random.Random(6)
        first, second = random_rows(rng, 5, 4, 255), random_rows(rng, 3, 3, 1000)
        def plain_crlf_pgm(*image):
            return plain_pgm(*image).replace(b"\n", b"\r\n")

        for encode_first in (raw_pgm, plain_pgm, plain_crlf_pgm):
            for encode_second in (raw_pgm, plain_pgm):
                with self.subTest(first=encode_first.__name__, second=encode_second.__name__):
                    data = encode_first(5, 4, 255, first) + encode_second(3, 3, 1000, second)
                    self.write("two.pgm", data)
                    results, offset = self.run_on_open_file(os.path.join(self.folder, "two.pgm"), ["-4"], 2)
                    for result in results:
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(results[0].stdout, raw_pgm(5, 4, 255, enhance(5, 4, 255, first, 4)))
                    self.assertEqual(results[1].stdout, raw_pgm(3, 3, 1000, enhance(3, 3, 1000, second, 4)))
                    self.assertEqual(offset, len(data))

    def test_a_failing_run_leaves_the_file_where_its_reading_stopped(self):
        # As a run that succeeds leaves the file just past its image, one that
        # fails leaves it just past the last byte it read, so that the next
        # run on the file reads on from there.
        first = raw_pgm(2, 1, 255, [[1, 2]])
        ppm = b"P6\n3 2\n255\n" + bytes(range(18))
        plain = b"P2 3 2 9 1 2 3 4 x 6\n"
        cases = [
            (first + ppm + first, [(0, b""), (1, b"a PPM (color) image"),
                                   (1, b"not a PGM image (the magic number is not P2 or P5)")],
             [len(first), len(first) + 2, len(first) + 4]),
            (plain + first, [(1, b"row 2: a plain sample is not a decimal number"), (1, b"not a PGM image")],
             [plain.index(b"x") + 1, plain.index(b"x") + 3]),
        ]
        for data, outcomes, offsets in cases:
            with self.subTest(data=data):
                self.write("stream.pgm", data)
                with open(os.path.join(self.folder, "stream.pgm"), "rb") as f:
                    for (status, message), offset in zip(outcomes, offsets):
                        result = subprocess.run(RUNNER + [EXECUTABLE], stdin=f, capture_output=True, timeout=RUN_TIMEOUT)
                        self.assertEqual(result.returncode, status, result.stderr)
                        self.assertIn(message, result.stderr)
                        self.assertEqual(os.lseek(f.fileno(), 0, os.SEEK_CUR), offset)

    def test_successive_runs_on_one_pipe_each_take_their_image(self):
        # What producers emit most naturally, several images in one stream,
        # through one pipe to one run after another: each run reads no
        # further than its image, however the producer's writes fall. Plain
        # images that writers end with other white space, or separate by a
        # comment line, split as well.
        rng = random.Random(10)
        shapes = [(5, 4, 255), (7, 3, 1000), (6, 5, 255)]
        images = [(width, height, maxval, random_rows(rng, width, height, maxval)) for width, height, maxval in shapes]
        cases = [(raw_pgm, b""), (raw_pgm, b"\n")]
        cases += [(plain_pgm, ending) for ending in (b"", b" \n", b"\t", b"\n\n", b"\n# the next page\n", b"   ")]
        for encode, ending in cases:
            for in_pieces in (False, True):
                with self.subTest(encode=encode.__name__, ending=ending, in_pieces=in_pieces):
                    data = b"".join(encode(*image) + ending for image in images)
                    into, out_of = os.pipe()
                    producer = threading.Thread(target=write_all, args=(out_of, data, in_pieces))
                    producer.start()
                    results = [subprocess.run(RUNNER + [EXECUTABLE, "-%d" % level], stdin=into, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT) for level in (5, 3, 9)]
                    os.close(into)
                    producer.join()
                    for result, image, level in zip(results, images, (5, 3, 9)):
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                        self.assertEqual(result.stdout, raw_pgm(*image[:3], enhance(*image, level)))

    def test_rows_flow_out_while_the_producer_pauses(self):
        # A slow source sends the header and one row, or three, then waits:
        # the header and the rows that need no more input (the first row
        # alone, or the first two) reach the reader meanwhile, and the rest
        # follows once the source goes on; from a pipe, a socket or a
        # terminal alike.
        rng = random.Random(8)
        width, height = 300, 400
        # Wine hands a Windows program a Unix terminal as a console of its
        # own, which is not the bytes of a file.
        kinds = ("pipe", "socket") if EXECUTABLE.endswith(".exe") else ("pipe", "socket", "terminal")
        for kind in kinds:
            for maxval, encode in ((255, raw_pgm), (65535, raw_pgm), (255, plain_pgm)):
                for sent in (1, 3):
                    with self.subTest(kind=kind, maxval=maxval, encode=encode.__name__, rows_sent=sent):
                        rows = random_rows(rng, width, height, maxval)
                        data = encode(width, height, maxval, rows)
                        header = len(b"P5\n%d %d\n%d\n" % (width, height, maxval))
                        row_bytes = width * (1 if maxval < 256 else 2)
                        if encode is raw_pgm:
                            first = data[:header + sent * row_bytes]
                        else:
                            first = b"".join(data.splitlines(keepends=True)[:4 + sent])
                        expected = raw_pgm(width, height, maxval, enhance(width, height, maxval, rows, 5))
                        wanted = header + max(1, sent - 1) * row_bytes
                        tool_end, our_end = standard_input_of_kind(kind)
                        tool = self.start(["-5"], stdin=tool_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        os.close(tool_end)
                        write_all(our_end, first, close=False)
                        received = read_while_paused(tool, wanted)
                        self.assertEqual(received, expected[:wanted])
                        # The rest is written while the output is read: a
                        # pipe smaller than the output would otherwise hold
                        # both ends up. A terminal drops what it holds when
                        # closed, so its end stays open until the run is over.
                        producer = threading.Thread(target=write_all, args=(our_end, data[len(first):], False, False))
                        producer.start()
                        rest = tool.stdout.read()
                        producer.join()
                        self.assertEqual(tool.wait(timeout=RUN_TIMEOUT), 0, tool.stderr.read())
                        os.close(our_end)
                        self.assertEqual(received + rest, expected)

    def test_a_plain_image_ending_in_a_lone_cr_is_complete_at_once(self):
        # Whether an LF follows the CR is not waited for: the last rows go
        # out while the producer pauses.
        rows = [[10, 200, 30, 40], [50, 60, 255, 80], [90, 100, 110, 0]]
        data = plain_pgm(4, 3, 255, rows).replace(b"\n", b"\r")
        expected = raw_pgm(4, 3, 255, enhance(4, 3, 255, rows, 9))
        tool = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        tool.stdin.write(data)
        tool.stdin.flush()
        received = read_while_paused(tool, len(expected))
        self.assertEqual(received, expected)
        tool.stdin.close()
        self.assertEqual(tool.wait(timeout=RUN_TIMEOUT), 0, tool.stderr.read())

    def test_an_image_ending_past_four_gigabytes(self):
        # A sparse file: a flat image of 2^32 + 65536 bytes, then a small one.
        if RUNNER:
            self.skipTest("an emulator opens files as its host does, so only a native build shows this")
        header = b"P5 65536 65537 255\n"
        small = raw_pgm(3, 3, 255, [[1, 2, 3], [4, 50, 6], [7, 8, 9]])
        path = os.path.join(self.folder, "large.pgm")
        with open(path, "wb") as f:
            f.write(header)
            f.seek(len(header) + 65536 * 65537)
            f.write(small)
        with open(path, "rb") as f:
            first = subprocess.run([EXECUTABLE, "-9"], stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            second = subprocess.run([EXECUTABLE, "-9"], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        self.assertEqual((second.returncode, second.stderr), (0, b""))
        self.assertEqual(second.stdout, raw_pgm(3, 3, 255, enhance(3, 3, 255, [[1, 2, 3], [4, 50, 6], [7, 8, 9]], 9)))
        # Opened by name, too.
        result = run(["-9", path], stdout=subprocess.DEVNULL)
        self.assertEqual((result.returncode, result.stderr), (0, b""))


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
                    self.expect_failure(result, "ends" if length > 0 else "no PGM image: the input is empty")
                    # Rows written before the failure stay written; nothing else:
                    # the first row once it is read, each row after it once the
                    # row below it is read. (A plain sample cut short is a
                    # smaller valid sample.)
                    if encode is raw_pgm:
                        header = len(b"P5\n3 4\n255\n")
                        complete_rows = max(0, length - header) // 3
                        out_rows = 0 if length < header + 3 else max(1, complete_rows - 1)
                        expected = complete[:header + 3 * out_rows] if length >= header else b""
                        self.assertEqual(result.stdout, expected)
                    elif result.stdout:
                        self.assertEqual((len(result.stdout) - len(b"P5\n3 4\n255\n")) % 3, 0)

    def test_malformed_headers(self):
        cases = [
            (b"", "standard input: no PGM image: the input is empty"),
            (b"\n \n", "standard input: no PGM image: the input holds only white space and comments"),
            (b"P6\n1 1\n255\n\0\0\0", "standard input: a PPM (color) image: edgeboost reads grayscale PGM, P2 or P5"),
            (b"P1\n1 1\n1\n", "standard input: a PBM (bitmap) image: edgeboost reads grayscale PGM, P2 or P5"),
            (b"GIF89a", "standard input: a GIF image: edgeboost reads grayscale PGM, P2 or P5 "
                        "(gm convert in.gif pgm:- makes one)"),
            (b"\x89PNG\r\n\x1a\n\0\0", "standard input: a PNG image: edgeboost reads grayscale PGM, P2 or P5 "
                                         "(gm convert in.png pgm:- makes one)"),
            (b"P8\n1 1\n255\n\0", "not a PGM image (the magic number is not P2 or P5)"),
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
            (b"P2 2 1 100 50 101", b"P5\n2 1\n100\n", "row 1, column 2: sample 101 is above maxval 100"),
            (b"P2 1 1 7 70", b"P5\n1 1\n7\n", "row 1, column 1: sample 70 is above maxval 7"),
            (b"P5 2 1 100\n\x32\x65", b"P5\n2 1\n100\n", "sample 101 is above maxval 100"),
            (b"P5 2 1 1000\n\x03\xe8\x03\xe9", b"P5\n2 1\n1000\n", "sample 1001 is above maxval 1000"),
            (b"P2 3 1 255 1 2x 3", b"P5\n3 1\n255\n", "not a decimal number"),
        ]
        for data, header, message in cases:
            with self.subTest(data=data):
                result = run([], stdin=data)
                self.expect_failure(result, message)
                self.assertEqual(result.stdout, header)

    def test_the_readmes_messages_are_the_tools(self):
        # Each message README.md shows comes from a run of the tool.
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = readme[readme.index("Every other failure prints"):]
        block = block[block.index("```\n") + 4:]
        documented = block[:block.index("```")].splitlines()
        self.write("scan.pgm", raw_pgm(3, 1000, 255, [[1, 2, 3]] * 1000)[:len(b"P5\n3 1000\n255\n") + 411 * 3])
        plain = plain_pgm(8, 4, 255, [[1] * 8, [2] * 8, [3] * 6 + [300, 3], [4] * 8])
        self.write("photo.png", b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR")
        runs = [run(["photo.pgm"], cwd=self.folder), run(["photo.png"], cwd=self.folder),
                run([], stdin=b"P6\n1 1\n255\n\0\0\0"), run([], stdin=b"hello"), run([], stdin=b""),
                run([], stdin=b"P5 1 1 70000\n"), run(["scan.pgm"], cwd=self.folder), run([], stdin=plain)]
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                runs.append(run([], stdin=raw_pgm(*LEVEL_PROBE), stdout=full))
        produced = [result.stderr.decode().rstrip("\n") for result in runs]
        self.assertEqual(documented[:len(produced)], produced)
        self.assertEqual(len(documented), 9)

    def test_a_read_error_is_no_end_of_input(self):
        # Standard input that fails to read, a folder, before the magic number.
        descriptor = os.open(self.folder, os.O_RDONLY)
        try:
            result = subprocess.run(RUNNER + [EXECUTABLE], stdin=descriptor, capture_output=True, timeout=RUN_TIMEOUT)
        finally:
            os.close(descriptor)
        self.expect_failure(result, "standard input: read error inside the PGM header: Is a directory")
        self.assertEqual(result.stdout, b"")

    def test_unreadable_files(self):
        os.mkdir(os.path.join(self.folder, "folder"))
        for name, reason in (("missing.pgm", "No such file or directory"), ("folder", "Is a directory")):
            with self.subTest(name=name):
                result = run([name], cwd=self.folder)
                self.expect_failure(result, "%s: %s" % (name, reason))
                self.assertEqual(result.stdout, b"")

    def test_answers_into_a_full_device_fail_with_the_reason(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for request in ("--version", "--help"):
            with self.subTest(request=request), open("/dev/full", "wb") as full:
                result = run([request], stdout=full)
                self.expect_failure(result, "error writing standard output: No space left on device")

    def test_a_failure_with_standard_output_unwritable_says_one_thing(self):
        # Exactly one message: the input's, or where rows were held before a
        # wait for input, the write's, which fails first; never a second one
        # as the held output is handed over at the end.
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        cut = b"P5 3 3 255\n\1\2\3\4"
        above = b"P2 3 3 255 1 2 3 4 300 6 7 8 9"
        full_device = "error writing standard output: No space left on device"
        cases = [(b"hello", "not a PGM image", "not a PGM image"),
                 (b"", "no PGM image: the input is empty", "no PGM image: the input is empty"),
                 (cut, "input ends in row 2 of 3", full_device),
                 (above, "row 2, column 2: sample 300 is above maxval 255", full_device)]
        self.write("in.pgm", b"")
        for data, from_file, from_pipe in cases:
            self.write("in.pgm", data)
            for args, stdin, message in ((["in.pgm"], b"", "in.pgm: " + from_file), ([], data, from_pipe)):
                with self.subTest(data=data, args=args), open("/dev/full", "wb") as full:
                    self.expect_failure(run(args, stdin=stdin, stdout=full, cwd=self.folder), message)

    def test_full_output_device(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        rng = random.Random(4)
        for height in (3, 2000):
            with self.subTest(height=height), open("/dev/full", "wb") as full:
                result = run([], stdin=raw_pgm(50, height, 255, random_rows(rng, 50, height, 255)), stdout=full)
                self.expect_failure(result, "No space left on device")


HEADER = re.compile(rb"P5\n(\d+) (\d+)\n(\d+)\n")


def is_complete_image(data):
    """Whether data is one raw PGM image, header and exactly its raster."""
    m = HEADER.match(data)
    if not m:
        return False
    width, height, maxval = map(int, m.groups())
    return len(data) == m.end() + width * height * (1 if maxval < 256 else 2)


def ends_cleanly(result):
    """A complete image and status 0, or one message line and status 1."""
    if result.returncode == 0:
        return result.stderr == b"" and is_complete_image(result.stdout)
    stderr = result.stderr.decode(errors="replace")
    return result.returncode == 1 and stderr.startswith("edgeboost: ") and stderr.count("\n") == 1


def image_maker():
    suffix = ".exe" if EXECUTABLE.endswith(".exe") else ""
    return os.environ.get("MAKE_IMAGE") or os.path.join(os.path.dirname(EXECUTABLE), "tests", "make_image" + suffix)


def make_image(width, height, maxval):
    return subprocess.run(RUNNER + [image_maker(), str(width), str(height), str(maxval)],
                          stdout=subprocess.PIPE, check=True).stdout


class Faults(Folder):
    def test_reader_going_away_ends_the_run(self):
        self.write("big.pgm", make_image(2000, 2000, 255))
        for ignore_sigpipe in (False, True):
            with self.subTest(ignore_sigpipe=ignore_sigpipe):
                restore = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore_sigpipe else None
                tool = self.start(["big.pgm"], cwd=self.folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=restore)
                head = subprocess.run(["head", "-c", "100"], stdin=tool.stdout, stdout=subprocess.PIPE)
                tool.stdout.close()
                stderr = tool.stderr.read().decode()
                status = tool.wait(timeout=30)
                self.assertEqual(len(head.stdout), 100)
                if ignore_sigpipe:
                    self.assertEqual(status, 1)
                    self.assertEqual(stderr, "edgeboost: error writing standard output: Broken pipe\n")
                else:
                    self.assertEqual(status, -signal.SIGPIPE)

    def test_a_write_that_fails_is_not_made_again(self):
        # Standard output a socket whose writes time out: what arrives is the
        # start of the right output, nothing written twice.
        self.write("big.pgm", make_image(2000, 1000, 255))
        complete = run(["big.pgm"], cwd=self.folder).stdout
        ours, theirs = socket.socketpair()
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 0, 200000))
        tool = self.start(["big.pgm"], cwd=self.folder, stdout=theirs,
                                stderr=subprocess.PIPE)
        theirs.close()
        received = bytearray()

        def read_slowly():
            # Slower than the timeout, so that a write goes out in part
            # before it fails, and any write after it would too.
            while True:
                piece = ours.recv(1 << 16)
                if not piece:
                    return
                received.extend(piece)
                time.sleep(0.5)

        reader = threading.Thread(target=read_slowly)
        reader.start()
        stderr = tool.stderr.read().decode()
        self.assertEqual(tool.wait(timeout=RUN_TIMEOUT), 1)
        reader.join()
        ours.close()
        self.assertIn("error writing standard output", stderr)
        self.assertLess(len(received), len(complete))
        self.assertEqual(bytes(received), complete[:len(received)])

    def test_pipes_are_enlarged_to_the_buffers(self):
        # 256 KB for the input, twice that for the output, whatever the
        # system's default.
        tool = self.start([], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        tool.stdin.write(raw_pgm(3, 3, 255, [[1, 2, 3], [4, 5, 6], [7, 8, 9]])[:14])
        tool.stdin.flush()
        # The header and the first row are out once both pipes are set.
        self.assertEqual(len(read_while_paused(tool, 14)), 14)
        sizes = (fcntl.fcntl(tool.stdin.fileno(), fcntl.F_GETPIPE_SZ),
                 fcntl.fcntl(tool.stdout.fileno(), fcntl.F_GETPIPE_SZ))
        tool.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(sizes, (256 * 1024, 512 * 1024))

    def test_input_one_byte_at_a_time(self):
        rng = random.Random(5)
        rows = random_rows(rng, 40, 12, 1000)
        for encode in (raw_pgm, plain_pgm):
            data = encode(40, 12, 1000, rows)
            with self.subTest(encode=encode.__name__):
                tool = self.start(["-6"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                output = []
                reader = threading.Thread(target=lambda: output.append(tool.stdout.read()))
                reader.start()
                for i in range(len(data)):
                    tool.stdin.write(data[i:i + 1])
                    tool.stdin.flush()
                    time.sleep(0.0002)
                tool.stdin.close()
                reader.join(timeout=60)
                self.assertEqual(tool.wait(timeout=60), 0, tool.stderr.read())
                self.assertEqual(output[0], raw_pgm(40, 12, 1000, enhance(40, 12, 1000, rows, 6)))

    def test_hundred_megapixels_through_pipes(self):
        # Under an emulator, ten megapixels still cross the buffers' ends forty
        # times.
        width, height = 10000, 10000 if not RUNNER else 1000
        header = b"P5\n%d %d\n255\n" % (width, height)
        sampled = (1, 2, height // 2, height - 2)
        maker = self.start_command(RUNNER + [image_maker(), str(width), str(height), "255"],
                                 stdout=subprocess.PIPE)
        tool = self.start(["-7"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        wanted = {y + d for y in sampled for d in (-1, 0, 1)}
        kept_in, kept_out = {}, {}

        def keep_rows(stream, kept, rows_wanted, first):
            # Copies the stream in large pieces, keeping the wanted rows.
            position = 0
            while True:
                piece = stream.read(1 << 20)
                if not piece:
                    return position
                for y in rows_wanted:
                    start = first + y * width
                    if start < position + len(piece) and start + width > position:
                        kept.setdefault(y, bytearray())
                        kept[y] += piece[max(0, start - position):start + width - position]
                if stream is maker.stdout:
                    tool.stdin.write(piece)
                position += len(piece)

        def feed():
            keep_rows(maker.stdout, kept_in, wanted, len(header))
            tool.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        total = keep_rows(tool.stdout, kept_out, sampled, len(header))
        feeder.join()
        self.assertEqual(tool.wait(timeout=120), 0)
        self.assertEqual(maker.wait(), 0)
        self.assertEqual(total, len(header) + width * height)
        for y in sampled:
            expected = enhance_row(kept_in[y - 1], kept_in[y], kept_in[y + 1], 255, 7)
            self.assertEqual(list(kept_out[y]), expected, "row %d" % y)

    def test_every_change_of_a_header_byte(self):
        raster = bytes([10, 13, 26, 0, 255, 7, 8, 9, 1, 2, 3, 4])
        # Where runs are costly, a byte of each kind the header reader tells
        # apart stands for the rest: each white space, the comment and sign
        # characters, the digits and their neighbours, the magic letters, and
        # bytes above 127.
        kinds = set(b" \t\n\v\f\r#+-/0159:P25Zx") | {0, 8, 14, 127, 128, 255}
        values = range(256) if not COSTLY_RUNS else sorted(kinds)
        cases = []
        for header in (b"P5\n4 3\n255\n", b"P2 4 3 255 "):
            data = header + (raster if header[1:2] == b"5" else " ".join(map(str, raster)).encode())
            cases += [data[:i] + bytes([b]) + data[i + 1:] for i in range(len(header)) for b in values]
            cases += [data[:i] for i in range(len(data))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda data: run([], stdin=data, env=QUICK_ENVIRONMENT), cases))
        for data, result in zip(cases, results):
            self.assertTrue(ends_cleanly(result), "%r gave %d: %r" % (data, result.returncode, result.stderr))

    def test_enormous_dimensions_cost_no_memory(self):
        cases = [b"P5 2147483647 2 255\nab", b"P5 2 2147483647 255\nabcd", b"P2 2147483647 1 255 1 2 3",
                 b"P5 2147483647 2147483647 65535\n\0\1"]
        for data in cases:
            with self.subTest(data=data):
                tool = self.start([], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                tool.stdin.write(data)
                tool.stdin.close()
                stderr = own_messages(tool.stderr.read()).decode()
                _, status, usage = os.wait4(tool.pid, 0)
                tool.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(tool.returncode, 1)
                self.assertTrue(stderr.startswith("edgeboost: "), stderr)
                # An emulator's own bookkeeping grows with the address space the
                # rows reserve, so there the figure says nothing of the tool.
                if not RUNNER:
                    self.assertLess(usage.ru_maxrss, 200 * 1024, "kilobytes resident")

    def test_fuzzing_corpus_ends_cleanly(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for folder in ("corpus", "regressions"):
            path = os.path.join(here, "fuzz", folder)
            for name in sorted(n for n in os.listdir(path) if not n.startswith(".")):
                with self.subTest(input=name), open(os.path.join(path, name), "rb") as f:
                    data = f.read()
                    for level in ("-1", "-9"):
                        result = run([level], stdin=data)
                        self.assertTrue(ends_cleanly(result), "%d: %r" % (result.returncode, result.stderr))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    outcome = unittest.main(exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if outcome.testsRun > 0 and len(outcome.skipped) == outcome.testsRun else 0)
