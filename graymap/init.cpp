// The run's start: pgm_init takes the standard streams and the program's
// name, and answers --version and --help for a program that says what to
// answer.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "reports.h"
#include "streams.h"
#include "system_text.h"

namespace {

// Prints --version's or --help's answer and ends the run with status 0, or
// with the reason the text could not be written.
[[noreturn]]
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void answer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool failed = std::vprintf(format, args) < 0;
    va_end(args);
    if (failed) pm_error("error writing standard output: %s", std::strerror(errno));
    pm_close(stdout);
    std::exit(0);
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
        if (length > 0) set_program_name(name, static_cast<int>(length));
    }
    // The two requests that a run answers at once, and only in first place,
    // where the program says what to answer.
    const pm_about& about = pm_program_about;
    if (about.name == nullptr || *argc < 2) return;
    if (std::strcmp(argv[1], "--version") == 0) answer("%s %s\n", about.name, about.version);
    if (std::strcmp(argv[1], "--help") == 0) {
        int length;
        const char* name = the_program_name(&length);
        answer("usage: %.*s %s\n%s", length, name, about.synopsis, about.description);
    }
}
