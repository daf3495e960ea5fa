// libedgeboost's calls timed in one process, for bench/run:
// - image FILE LEVEL: the image's samples read into memory once, then
//   edgeboost_enhance on them, the median of eleven rounds after a warm-up,
//   in seconds;
// - batch THREADS FOLDER FILE...: every file enhanced into FOLDER by
//   edgeboost_enhance_file, each of THREADS threads taking the next file,
//   in images a second, the median of three rounds after a warm-up.
//
// usage: library_bench image FILE LEVEL
//        library_bench batch THREADS FOLDER FILE...
#include <edgeboost.h>
#include <graymap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void fail(int status, const char* reason) {
    if (status != EDGEBOOST_OK) pm_error("%s", reason);
}

double time_image(const char* path, int level) {
    FILE* in = pm_openr(path);
    int cols, rows, format;
    gray maxval;
    pgm_readpgminit(in, &cols, &rows, &maxval, &format);
    const int size = maxval > 255 ? 2 : 1;
    std::vector<unsigned char> image(static_cast<std::size_t>(cols) * rows * size), out(image.size());
    gray* row = static_cast<gray*>(pm_allocrow(cols, sizeof(gray)));
    for (int r = 0; r < rows; ++r) {
        pgm_readpgmrow(in, row, cols, maxval, format);
        unsigned char* at = image.data() + static_cast<std::size_t>(r) * cols * size;
        for (int x = 0; x < cols; ++x) {
            if (size == 1) {
                at[x] = static_cast<unsigned char>(row[x]);
            } else {
                const auto sample = static_cast<std::uint16_t>(row[x]);
                std::memcpy(at + 2 * x, &sample, 2);
            }
        }
    }
    pm_close(in);
    std::vector<double> times;
    char reason[EDGEBOOST_REASON_SIZE];
    for (int round = 0; round < 12; ++round) {
        const Clock::time_point start = Clock::now();
        fail(edgeboost_enhance(image.data(), cols * size, out.data(), cols * size, cols, rows, size, maxval, level,
                               reason, sizeof reason),
             reason);
        if (round > 0) times.push_back(seconds_since(start));
    }
    return median(times);
}

double batch_rate(int threads, const std::string& folder, const std::vector<std::string>& files) {
    std::vector<double> rates;
    for (int round = 0; round < 4; ++round) {
        std::atomic<std::size_t> next{0};
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&] {
                char reason[EDGEBOOST_REASON_SIZE];
                for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                    const std::string& file = files[i];
                    const std::string out = folder + "/" + file.substr(file.rfind('/') + 1);
                    fail(edgeboost_enhance_file(file.c_str(), out.c_str(), 5, reason, sizeof reason), reason);
                }
            });
        for (std::thread& thread : running) thread.join();
        if (round > 0) rates.push_back(static_cast<double>(files.size()) / seconds_since(start));
    }
    return median(rates);
}

}  // namespace

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "image") == 0) {
        std::printf("%.4f\n", time_image(argv[2], std::atoi(argv[3])));
    } else if (argc >= 5 && std::strcmp(argv[1], "batch") == 0) {
        std::printf("%.0f\n", batch_rate(std::atoi(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc)));
    } else {
        pm_usage("image FILE LEVEL | batch THREADS FOLDER FILE...");
    }
    return 0;
}
