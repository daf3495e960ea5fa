// Writes a deterministic photo-like raw PGM to standard output: a smooth
// field of soft blobs and gradients plus fine noise, streamed row by row so
// that any height costs one row of memory. With -plain the same image is
// written as plain PGM, in lines of at most 70 characters.
//
// usage: make_image [-plain] WIDTH HEIGHT MAXVAL [SEED]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint64_t state;

// xorshift64*: fast, and the same sequence everywhere.
std::uint32_t next_random() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 2685821657736338717ull) >> 32);
}

// Writes one row of samples as decimal text lines of at most 70 characters.
void write_plain_row(const std::vector<long>& samples) {
    int line = 0;
    for (long value : samples) {
        char text[8];
        const int length = std::snprintf(text, sizeof text, "%ld", value);
        if (line > 0 && line + 1 + length > 70) {
            std::putchar('\n');
            line = 0;
        }
        if (line > 0) std::putchar(' ');
        std::fputs(text, stdout);
        line += (line > 0) + length;
    }
    std::putchar('\n');
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool plain = argc > 1 && std::strcmp(argv[1], "-plain") == 0;
    if (plain) {
        --argc;
        ++argv;
    }
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: make_image [-plain] WIDTH HEIGHT MAXVAL [SEED]\n");
        return 1;
    }
    const long width = std::atol(argv[1]), height = std::atol(argv[2]), maxval = std::atol(argv[3]);
    state = argc == 5 ? std::strtoull(argv[4], nullptr, 10) * 0x9E3779B97F4A7C15ull + 1 : 88172645463325252ull;
    if (width < 1 || height < 1 || maxval < 1 || maxval > 65535) {
        std::fprintf(stderr, "make_image: width, height >= 1 and maxval 1..65535 please\n");
        return 1;
    }
    std::printf("%s\n%ld %ld\n%ld\n", plain ? "P2" : "P5", width, height, maxval);
    const int bytes = maxval < 256 ? 1 : 2;
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * bytes);
    std::vector<long> samples(static_cast<std::size_t>(width));
    // Column terms of the field, computed once: the field is separable in parts.
    std::vector<double> wave_x(width), blob_x(width);
    for (long x = 0; x < width; ++x) {
        const double u = static_cast<double>(x) / width;
        wave_x[x] = std::sin(u * 7.1) + 0.5 * std::sin(u * 23.3 + 1.0);
        blob_x[x] = std::exp(-40 * (u - 0.35) * (u - 0.35));
    }
    for (long y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        const double wave_y = std::cos(v * 5.3) + 0.5 * std::sin(v * 19.7 + 2.0);
        const double blob_y = std::exp(-40 * (v - 0.6) * (v - 0.6));
        for (long x = 0; x < width; ++x) {
            const double field = 0.5 + 0.15 * wave_x[x] * wave_y + 0.3 * blob_x[x] * blob_y;
            const double noise = (static_cast<double>(next_random() % 2001) - 1000) / 1000 * 0.04;
            long value = std::lround((field + noise) * maxval);
            value = value < 0 ? 0 : value > maxval ? maxval : value;
            samples[x] = value;
            if (bytes == 1) {
                row[x] = static_cast<unsigned char>(value);
            } else {
                row[2 * x] = static_cast<unsigned char>(value >> 8);
                row[2 * x + 1] = static_cast<unsigned char>(value);
            }
        }
        if (plain)
            write_plain_row(samples);
        else
            std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return std::fclose(stdout) == 0 ? 0 : 1;
}
