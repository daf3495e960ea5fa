// The unit tests' main: GoogleTest's own, with a watchdog. Each test must
// end within its bound; else the watchdog says which test it was, and ends
// it with every process it started. So a test that waits for ever, on a
// child, on a pipe, or in a loop that a fault made endless, fails within
// minutes and names itself, instead of running until ctest's timeout.
// watchdog_test.py holds the watchdog to that, with watchdog_trials.cpp.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A test takes seconds natively; under an emulator or the sanitizers
// (EDGEBOOST_COSTLY_RUNS), many times as long. The watchdog's own tests
// make its seconds shorter (EDGEBOOST_WATCHDOG_MILLISECONDS, the length of
// one of them), so as to see it end a test without waiting minutes.
int bound_in_milliseconds() {
    const char* costly = std::getenv("EDGEBOOST_COSTLY_RUNS");
    const int seconds = costly != nullptr && std::strcmp(costly, "1") == 0 ? 900 : 150;
    const char* second = std::getenv("EDGEBOOST_WATCHDOG_MILLISECONDS");
    return seconds * (second != nullptr ? std::atoi(second) : 1000);
}

// Every process descended from this one, from the system's list of
// processes and their parents.
std::vector<pid_t> descendants_of(pid_t ancestor) {
    std::map<pid_t, pid_t> parent_of;
    if (DIR* processes = opendir("/proc")) {
        while (const dirent* entry = readdir(processes)) {
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid <= 0) continue;
            char path[64], stat[512] = {};
            std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
            if (FILE* f = std::fopen(path, "r")) {
                stat[std::fread(stat, 1, sizeof stat - 1, f)] = '\0';
                std::fclose(f);
            }
            // The parent follows the state, after the name in parentheses.
            const char* after_name = std::strrchr(stat, ')');
            int parent = 0;
            if (after_name != nullptr && std::sscanf(after_name + 1, " %*c %d", &parent) == 1)
                parent_of[pid] = static_cast<pid_t>(parent);
        }
        closedir(processes);
    }
    std::vector<pid_t> found;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [pid, parent] : parent_of) {
            const bool below = parent == ancestor || std::find(found.begin(), found.end(), parent) != found.end();
            if (below && std::find(found.begin(), found.end(), pid) == found.end()) {
                found.push_back(pid);
                more = true;
            }
        }
    }
    return found;
}

// The watchdog's own process: each line from the tests names a test that
// starts, and the bound runs anew; the end of the pipe is the tests' end.
[[noreturn]] void watch(int from_tests, pid_t tests, int bound) {
    std::string test = "the tests' start", line;
    for (;;) {
        pollfd wait{from_tests, POLLIN, 0};
        if (poll(&wait, 1, bound) == 0) break;
        char c;
        const ssize_t n = read(from_tests, &c, 1);
        if (n <= 0) _exit(0);
        if (c != '\n') {
            line += c;
        } else {
            test = line;
            line.clear();
        }
    }
    // A process a test left behind may hold the pipe open past the tests'
    // end, when the watchdog is no longer the tests' child and their
    // number may be another process's by now: then it has nothing to end.
    if (getppid() != tests) _exit(0);
    std::fprintf(stderr,
                 "%s: %s has not ended after %g s: it waits, or loops, for ever; it is ended, with every process "
                 "it started\n",
                 program_invocation_short_name, test.c_str(), bound / 1000.0);
    for (pid_t pid : descendants_of(tests))
        if (pid != getpid()) kill(pid, SIGKILL);
    kill(tests, SIGKILL);
    _exit(1);
}

class Watchdog : public testing::EmptyTestEventListener {
  public:
    Watchdog() {
        int ends[2];
        if (pipe(ends) != 0) return;
        const pid_t tests = getpid();
        const pid_t watchdog = fork();
        if (watchdog == 0) {
            ::close(ends[1]);
            watch(ends[0], tests, bound_in_milliseconds());
        }
        ::close(ends[0]);
        to_watchdog_ = watchdog > 0 ? ends[1] : -1;
    }

    void OnTestStart(const testing::TestInfo& test) override {
        if (to_watchdog_ < 0) return;
        const std::string line = std::string(test.test_suite_name()) + "." + test.name() + "\n";
        if (write(to_watchdog_, line.data(), line.size()) < 0) return;
    }

  private:
    int to_watchdog_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return RUN_ALL_TESTS();
}
