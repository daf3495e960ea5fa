"""Holds the unit tests' watchdog (unit_tests_main.cpp) to what it
promises, through watchdog_trials: a test that stands still is ended at its
bound, with every process it started, and named; runs that cost more
(EDGEBOOST_COSTLY_RUNS=1) have the longer bound; many short tests run past
the bound, each within its own; and a child left holding the watchdog's pipe
after the tests' end makes it end nothing. Its seconds are made 10 ms long
here, so that the bound of 150 s is 1.5 s and that of costly runs 9 s.

usage: watchdog_test.py WATCHDOG_TRIALS   (EDGEBOOST_RUNNER, when set, is
                                           put before it: an emulator)
"""
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TRIALS = None
RUNNER = shlex.split(os.environ.get("EDGEBOOST_RUNNER", ""))
SECOND = 10  # milliseconds
BOUND = 150 * SECOND / 1000
COSTLY_BOUND = 900 * SECOND / 1000


def running(pid):
    """The process's state, parent, process group and session, or None
    where it has ended (a zombie has ended too, its parent not yet told)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else fields[:4]


def session_members(session):
    """The processes still running in the session, by their numbers."""
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and (running(entry) or [0] * 4)[3] == str(session)]


class Watchdog(unittest.TestCase):
    def trial(self, name, costly=False, repeat=1, wait=30):
        """Runs one trial in a session of its own: its status (None if it
        was still running after `wait` seconds), standard error, time taken
        and the processes it noted."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        pids = os.path.join(folder.name, "pids")
        environment = dict(os.environ, EDGEBOOST_WATCHDOG_MILLISECONDS=str(SECOND), EDGEBOOST_WATCHDOG_PIDS=pids)
        environment.pop("EDGEBOOST_COSTLY_RUNS", None)
        if costly:
            environment["EDGEBOOST_COSTLY_RUNS"] = "1"
        start = time.monotonic()
        process = subprocess.Popen(RUNNER + [TRIALS, "--gtest_filter=WatchdogTrial." + name,
                                             "--gtest_repeat=%d" % repeat],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment,
                                   start_new_session=True)
        try:
            _, err = process.communicate(timeout=wait)
            status = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            _, err = process.communicate()
            status = None
        taken = time.monotonic() - start
        # What the trial started must end with it, at once.
        for _ in range(50):
            left = session_members(process.pid)
            if not left:
                break
            time.sleep(0.1)
        if status is not None:
            self.assertEqual(left, [], "processes of the trial still running")
        noted = []
        if os.path.exists(pids):
            with open(pids) as f:
                noted = [int(line) for line in f]
        return status, err.decode(), taken, noted

    def test_a_test_that_stands_still_is_ended_at_its_bound_with_what_it_started(self):
        status, err, taken, noted = self.trial("StandsStill")
        self.assertEqual(status, -signal.SIGKILL, err)
        self.assertIn("watchdog_trials: WatchdogTrial.StandsStill has not ended after %g s" % BOUND, err)
        self.assertGreaterEqual(taken, BOUND)
        self.assertLess(taken, COSTLY_BOUND)
        self.assertEqual(len(noted), 2)
        for pid in noted:
            self.assertIsNone(running(pid), "process %d still runs" % pid)

    def test_costly_runs_have_the_longer_bound(self):
        status, err, taken, _ = self.trial("StandsStill", costly=True, wait=2 * BOUND)
        self.assertIsNone(status, "ended after %.1f s: %s" % (taken, err))
        self.assertNotIn("has not ended", err)

    def test_many_short_tests_run_past_the_bound(self):
        repeat = int(2 * BOUND / 0.05)
        status, err, taken, _ = self.trial("EndsAtOnce", repeat=repeat)
        self.assertEqual((status, err), (0, ""))
        self.assertGreater(taken, BOUND)

    def test_a_child_left_holding_its_pipe_makes_it_end_nothing(self):
        status, err, _, _ = self.trial("LeavesAChildBehind")
        self.assertEqual((status, err), (0, ""))


if __name__ == "__main__":
    TRIALS = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
