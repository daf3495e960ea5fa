// The run's start and its reports: the program's name, --version and
// --help, the usage report and every failure's message and exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "streams.h"
#include "system_text.h"

#ifndef GRAYMAP_VERSION
#error "GRAYMAP_VERSION must name the release"
#endif

namespace {

// The name messages begin with: argv[0] without its folder (and on Windows
// without ".exe"), held as a pointer into argv[0] and a length.
const char* program_name = "edgeboost";
int program_name_length = 9;

// What --help prints, after the usage line that a usage error prints too.
const char HELP[] =
    "usage: %.*s [-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )\n"
    "Edge-enhances a PGM image: every interior pixel is pushed away from the mean\n"
    "of its 3x3 neighbourhood; the first and last rows and columns pass through.\n"
    "  -N        the level, 1 (mild) to 9 (strong, the default); first argument only\n"
    "  pgmfile   the input, raw (P5) or plain (P2) PGM; without it, or as -,\n"
    "            standard input\n"
    "The image goes to standard output as raw PGM, with the same width, height\n"
    "and maxval.\n";

// Writes printf-style text on standard error.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void error_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
}

// The message is out; the rows written before the failure follow it, and
// nothing after them.
[[noreturn]] void end_failed_run() {
    release_streams_at_failure();
#ifdef GRAYMAP_FAILURES_THROW
    throw pm_failure{};
#else
    std::exit(1);
#endif
}

}  // namespace

void pgm_init(int* argc, char* argv[]) {
    take_standard_streams();
    use_utf8_arguments(*argc, argv);
    if (*argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char* name = argv[0];
        for (const char* p = argv[0]; *p != '\0'; ++p)
            if (*p == '/' || *p == '\\') name = p + 1;
        std::size_t length = std::strlen(name);
#ifdef _WIN32
        // "edgeboost.exe" is named as "edgeboost", as everywhere else.
        if (length > 4 && _stricmp(name + length - 4, ".exe") == 0) length -= 4;
#endif
        // Arguments are far shorter than INT_MAX on every system.
        if (length > 0) {
            program_name = name;
            program_name_length = static_cast<int>(length);
        }
    }
    // The two requests that a run answers at once, and only in first place.
    const char* first = *argc > 1 ? argv[1] : "";
    if (std::strcmp(first, "--version") == 0)
        std::printf("edgeboost %s\n", GRAYMAP_VERSION);
    else if (std::strcmp(first, "--help") == 0)
        std::printf(HELP, program_name_length, program_name);
    else
        return;
    pm_close(stdout);
    std::exit(0);
}

void pm_usage(const char* synopsis) {
    error_text("usage: %.*s %s\n", program_name_length, program_name, synopsis);
    end_failed_run();
}

void pm_error(const char* format, ...) {
    error_text("%.*s: ", program_name_length, program_name);
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
    error_text("\n");
    end_failed_run();
}
