// Images read in one process by 1, 2, 4 and 8 threads: each thread takes
// the next file of the list, reads its header and every row, and goes on
// until none is left; the rate is the median of five rounds after a warm-up
// one, every file in the page cache. Beside it, the floor: the same files'
// bytes read by as many threads with read() into a buffer of the library's
// size, which shows how far the machine's copies from the page cache scale.
// It prints a Markdown table of images a second, each against one thread's.
//
// usage: read_threads FILE...
#include <fcntl.h>
#include <graymap.h>
#include <unistd.h>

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

void read_bytes() {
    std::vector<char> buffer(256 * 1024);
    for (std::size_t i; (i = next_file.fetch_add(1)) < files.size();) {
        const int descriptor = open(files[i], O_RDONLY);
        if (descriptor < 0) pm_error("%s: cannot open it", files[i]);
        while (read(descriptor, buffer.data(), buffer.size()) > 0) {
        }
        close(descriptor);
    }
}

double images_a_second(int threads, void (*work)()) {
    std::vector<double> rates;
    for (int round = 0; round < 6; ++round) {
        const auto start = std::chrono::steady_clock::now();
        next_file = 0;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) running.emplace_back(work);
        for (std::thread& thread : running) thread.join();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        if (round > 0) rates.push_back(static_cast<double>(files.size()) / seconds.count());
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc < 2) pm_usage("FILE...");
    files.assign(argv + 1, argv + argc);
    std::printf(
        "| threads | images read a second | against one thread | the floor: read() alone | against one thread |\n"
        "| ---: | ---: | ---: | ---: | ---: |\n");
    double one = 0, floor_of_one = 0;
    for (int threads : {1, 2, 4, 8}) {
        const double rate = images_a_second(threads, read_files), floor = images_a_second(threads, read_bytes);
        if (threads == 1) one = rate, floor_of_one = floor;
        std::printf("| %d | %.0f | %.2f× | %.0f | %.2f× |\n", threads, rate, rate / one, floor, floor / floor_of_one);
    }
    return 0;
}
