// What watchdog_test.py puts the unit tests' watchdog to, each test run on
// request alone, under the unit tests' own main: one that stands still with
// a child of its own, one that ends at once, to run many times past the
// bound, and one that leaves a child holding the watchdog's pipe after the
// tests have ended.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Adds a line with the process's number to the file that
// EDGEBOOST_WATCHDOG_PIDS names, for the test to check it has ended.
void note(pid_t pid) {
    const char* path = std::getenv("EDGEBOOST_WATCHDOG_PIDS");
    if (FILE* f = path != nullptr ? std::fopen(path, "a") : nullptr) {
        std::fprintf(f, "%d\n", static_cast<int>(pid));
        std::fclose(f);
    }
}

TEST(WatchdogTrial, StandsStill) {
    const pid_t child = fork();
    if (child == 0)
        for (;;) pause();
    note(getpid());
    note(child);
    for (;;) pause();
}

TEST(WatchdogTrial, EndsAtOnce) { usleep(50000); }

TEST(WatchdogTrial, LeavesAChildBehind) {
    if (fork() == 0) {
        sleep(3);
        _exit(0);
    }
}

}  // namespace
