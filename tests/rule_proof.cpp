// The proof for samples above 8 bits: every row form named on the command
// line (by default every vector form this processor runs) gives the readable
// rule's sample for every pair the pass can meet at maxval 65535: each
// centre v from 0 to 65535, each neighbourhood sum from v to v + 8 * 65535,
// at each of the nine levels, about 3.1e11 cases. A smaller maxval only
// clamps the same values lower, so this covers every maxval above 255 too;
// those up to 255 are covered exhaustively by the unit tests.
//
// usage: rule_proof [FORM...]     prints the cases checked and the time; any
// difference is reported and ends the run with status 1. It runs a thread
// for each processor it may run on (taskset -c 0-3 rule_proof: four).
#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pixel_rule.h"
#include "spaced_pixels.h"

using namespace edgeboost_internal;

namespace {

constexpr gray MAXVAL = 65535;
constexpr int SUMS = 8 * 65535 + 1;

std::vector<const RowForm*> forms;
std::atomic<bool> failed{false};
std::atomic<long long> cases{0};

// Checks the centres first, first + step, ... at one level.
void check_centres(int level, gray first, gray step) {
    const float w = level_weight(level), c = weight_complement(w);
    // Sum v + k for every k: the neighbours depend on k alone.
    SpacedPixels pixels(SUMS);
    for (int k = 0; k < SUMS; ++k) pixels.place(k, 0, k, MAXVAL);
    std::vector<gray> expected(SUMS);
    for (gray v = first; v <= MAXVAL && !failed; v += step) {
        for (int k = 0; k < SUMS; ++k) {
            pixels.set_centre(k, v);
            expected[k] = enhance_pixel(v, static_cast<std::int32_t>(v + k), w, c, MAXVAL);
        }
        for (const RowForm* form : forms) {
            pixels.run(plan_rows(*form, level, MAXVAL));
            for (int k = 0; k < SUMS; ++k)
                if (pixels.result(k) != expected[k] && !failed.exchange(true))
                    std::printf("%s, level %d, centre %u, sum %u: %u instead of %u\n", form->name, level, v, v + k,
                                pixels.result(k), expected[k]);
        }
        cases += SUMS;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        int found = 0;
        while (found < ROW_FORM_COUNT && std::strcmp(argv[i], ROW_FORMS[found].name) != 0) ++found;
        if (found == ROW_FORM_COUNT || !form_runs(ROW_FORMS[found])) {
            std::fprintf(stderr, "rule_proof: this processor runs no form named %s\n", argv[i]);
            return 2;
        }
        forms.push_back(&ROW_FORMS[found]);
    }
    if (argc == 1)
        for (const RowForm* form : runnable_forms())
            if (form != &ROW_FORMS[0]) forms.push_back(form);
    if (forms.empty()) {
        std::printf("rule_proof: no vector form on this processor; the baseline is the rule\n");
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    unsigned threads = std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1;
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) threads = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    for (int level = 1; level <= 9 && !failed; ++level) {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(check_centres, level, t, threads);
        for (auto& worker : workers) worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("level %d done: %lld cases, %.0f s\n", level, cases.load(), seconds);
        std::fflush(stdout);
    }
    if (failed) return 1;
    std::printf("rule_proof:");
    for (const RowForm* form : forms) std::printf(" %s", form->name);
    std::printf(" equal the rule in all %lld cases\n", cases.load());
    return 0;
}
