// edgeboost: edge-enhances a PGM image, from a named file or standard input,
// to standard output.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "graymap.h"
#include "pass.h"

namespace {

const char SYNOPSIS[] = "[-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )";

// Reads a level the way sscanf's "%d" does: white space, an optional sign,
// the digits, and whatever follows them ignored. A number too large for an
// int counts as no number, where "%d" would wrap it round, perhaps into 1..9.
bool scan_level(const char* text, int* level) {
    char* end;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *level = static_cast<int>(value);
    return true;
}

// What --version and --help answer. The layer is told before main runs, so
// that pgm_init, main's first call, answers them.
const pm_about ABOUT = {"edgeboost", EDGEBOOST_VERSION, SYNOPSIS,
                        "Edge-enhances a PGM image: every interior pixel is pushed away from the mean\n"
                        "of its 3x3 neighbourhood; the first and last rows and columns pass through.\n"
                        "  -N        the level, 1 (mild) to 9 (strong, the default); first argument only\n"
                        "  pgmfile   the input, raw (P5) or plain (P2) PGM; without it, or as -,\n"
                        "            standard input\n"
                        "The image goes to standard output as raw PGM, with the same width, height\n"
                        "and maxval.\n"};
const bool about_told = (pm_set_about(&ABOUT), true);

}  // namespace

int main(int argc, char* argv[]) {
    // Arguments: the layer takes its own first; then an optional level,
    // recognised in first position only, and an optional file name.
    pgm_init(&argc, argv);
    int level = 9;
    int next_arg = 1;
    if (next_arg < argc && argv[1][0] == '-' && argv[1][1] != '\0') {
        if (!scan_level(argv[1] + 1, &level)) pm_usage(SYNOPSIS);
        // 1 to 9: below 1, level - 1 wraps round far above 8.
        if (static_cast<unsigned>(level) - 1u > 8u) pm_usage(SYNOPSIS);
        next_arg = 2;
    }

    // Input: standard input, or the named file, opened before anything that
    // follows it is rejected.
    FILE* input = stdin;
    if (next_arg != argc) input = pm_openr(argv[next_arg++]);
    if (next_arg != argc) pm_usage(SYNOPSIS);

    // Stream the image through; the pass closes both streams.
    edgeboost_internal::enhance_image(input, level);
    std::exit(0);
}
