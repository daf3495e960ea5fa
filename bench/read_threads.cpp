// Images read in one process by 1, 2, 4 and 8 threads: each thread takes
// the next file of the folder's list, reads its header and every row, and
// goes on until none is left; the rate is the median of five rounds after a
// warm-up one, every file in the page cache. It prints a Markdown table of
// images a second and each rate against one thread's.
//
// usage: read_threads FILE...
#include <graymap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::vector<const char*> files;
std::atomic<std::size_t> next_file{0};

void read_files() {
    for (std::size_t i; (i = next_file.fetch_add(1)) < files.size();) {
        FILE* in = pm_openr(files[i]);
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        gray* row = static_cast<gray*>(pm_allocrow(cols, sizeof(gray)));
        for (int r = 0; r < rows; ++r) pgm_readpgmrow(in, row, cols, maxval, format);
        pm_freerow(row);
        pm_close(in);
    }
}

double images_a_second(int threads) {
    const auto start = std::chrono::steady_clock::now();
    next_file = 0;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(read_files);
    for (std::thread& thread : running) thread.join();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(files.size()) / seconds.count();
}

}  // namespace

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc < 2) pm_usage("FILE...");
    files.assign(argv + 1, argv + argc);
    std::printf("| threads | images a second | against one thread |\n| ---: | ---: | ---: |\n");
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
        std::vector<double> rates;
        for (int round = 0; round < 6; ++round) rates.push_back(images_a_second(threads));
        rates.erase(rates.begin());
        std::sort(rates.begin(), rates.end());
        const double rate = rates[rates.size() / 2];
        if (threads == 1) one = rate;
        std::printf("| %d | %.0f | %.2f× |\n", threads, rate, rate / one);
    }
    return 0;
}
