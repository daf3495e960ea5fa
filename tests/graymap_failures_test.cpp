// The system's failures, each made by the test rather than met by chance: a
// read that fails on the layer's own stream and on a caller's, a write, a
// flush and a close that fail, on the layer's streams and on a caller's of
// each kind. Every one ends the run with the stream's name and the system's
// reason, and none is taken for the end of the input.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "graymap_support.h"

namespace {

// Writes larger than this fail with EFBIG, and the signal that would end the
// process is ignored.
void limit_file_size(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// A stream of the caller's own making whose reads, writes or closes fail
// with the given reason, once it has read or written `good` bytes.
struct FailingCookie {
    std::string readable;
    std::size_t at, good;
    int reason;
};

ssize_t read_failing(void* cookie, char* into, std::size_t room) {
    auto* c = static_cast<FailingCookie*>(cookie);
    if (c->at >= c->good) {
        errno = c->reason;
        return -1;
    }
    const std::size_t n = std::min({room, c->good - c->at, c->readable.size() - c->at});
    std::memcpy(into, c->readable.data() + c->at, n);
    c->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_failing(void* cookie, const char*, std::size_t size) {
    auto* c = static_cast<FailingCookie*>(cookie);
    if (c->at + size > c->good) {
        errno = c->reason;
        return -1;
    }
    c->at += size;
    return static_cast<ssize_t>(size);
}

int close_failing(void* cookie) {
    errno = static_cast<FailingCookie*>(cookie)->reason;
    return -1;
}

FILE* failing_cookie(FailingCookie* cookie, const char* mode, bool close_fails = false) {
    return fopencookie(cookie, mode, {read_failing, write_failing, nullptr, close_fails ? close_failing : nullptr});
}

const Image LARGE = image(1000, 600, 255, 40);

void read_own_file_whose_descriptor_becomes_a_folder(const std::string& folder) {
    const std::string path = folder + "/large.pgm";
    write_file(path, raw(LARGE));
    FILE* f = pm_openr(path.c_str());
    Reader reader(f);
    reader.header();
    const int replacement = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    dup2(replacement, fileno(f));
    while (reader.next_row < reader.im.rows) reader.row();
    std::exit(0);
}

void read_callers_stream_on_a_folder(const std::string& folder) {
    read_image(fdopen(::open(folder.c_str(), O_RDONLY | O_DIRECTORY), "rb"));
    std::exit(0);
}

void look_for_an_image_on_callers_stream_on_a_folder(const std::string& folder) {
    pgm_imagefollows(fdopen(::open(folder.c_str(), O_RDONLY | O_DIRECTORY), "rb"));
    std::exit(0);
}

// The read that fails has given some bytes first: they are taken, and the
// failure comes in the row they do not complete.
void read_callers_stream_failing_in_the_raster(const std::string&) {
    FailingCookie cookie{raw(image(4, 4, 255, 41)), 0, 11 + 2 * 4 + 2, EIO};
    read_image(failing_cookie(&cookie, "rb"));
    std::exit(0);
}

void write_standard_output_past_the_size_limit(const std::string& folder) {
    start_run("writer", -1, ::open((folder + "/out.pgm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    limit_file_size(100000);
    write_image(stdout, LARGE);
    std::exit(0);
}

void write_callers_file_past_the_size_limit(const std::string& folder) {
    FILE* f = std::fopen((folder + "/out.pgm").c_str(), "wb");
    limit_file_size(100000);
    write_image(f, LARGE);
    std::exit(0);
}

void flush_callers_file_past_the_size_limit(const std::string& folder) {
    FILE* f = std::fopen((folder + "/out.pgm").c_str(), "wb");
    // The limit leaves room for the message, which the death test's file of
    // standard error holds.
    limit_file_size(500);
    write_image(f, image(40, 20, 255, 42));
    pm_flush(f);
    std::exit(0);
}

void flush_callers_stream_whose_writes_fail(const std::string&) {
    FailingCookie cookie{"", 0, 0, ENOSPC};
    FILE* f = failing_cookie(&cookie, "wb");
    write_image(f, image(4, 3, 255, 43));
    pm_flush(f);
    std::exit(0);
}

// A caller's pipe takes each write call's bytes at once: the first write
// to a pipe with no reader fails there, not at the close.
void write_callers_pipe_with_no_reader(const std::string&) {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) std::exit(3);
    ::close(ends[0]);
    FILE* f = fdopen(ends[1], "wb");
    pgm_writepgminit(f, 4, 3, 255, 0);
    std::exit(0);
}

void close_own_file_whose_descriptor_is_gone(const std::string& folder) {
    const std::string path = folder + "/small.pgm";
    write_file(path, raw(image(3, 2, 255, 44)));
    FILE* f = pm_openr(path.c_str());
    read_image(f);
    ::close(fileno(f));
    pm_close(f);
    std::exit(0);
}

void close_callers_stream_whose_close_fails(const std::string&) {
    FailingCookie cookie{"", 0, 1000, EIO};
    FILE* f = failing_cookie(&cookie, "wb", true);
    write_image(f, image(4, 3, 255, 45));
    pm_close(f);
    std::exit(0);
}

// The caller's own flush failed before; stdio keeps no reason for it.
void close_callers_stream_after_its_own_write_failed(const std::string&) {
    FailingCookie cookie{"", 0, 0, ENOSPC};
    FILE* f = failing_cookie(&cookie, "wb");
    std::fputs("the caller's own text", f);
    std::fflush(f);
    pm_close(f);
    std::exit(0);
}

struct SystemFailure {
    const char* name;
    void (*run)(const std::string& folder);
    const char* message;
};

void PrintTo(const SystemFailure& c, std::ostream* os) { *os << c.name; }

class SystemFailures : public testing::TestWithParam<SystemFailure> {};

TEST_P(SystemFailures, EndTheRunWithTheStreamAndTheReason) {
    TempFolder folder;
    EXPECT_EXIT(GetParam().run(folder.path()), testing::ExitedWithCode(1), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Made, SystemFailures,
    testing::Values(SystemFailure{"own_file_read", read_own_file_whose_descriptor_becomes_a_folder,
                                  "^graymap: .*/large\\.pgm: read error in row [0-9]+ of 600: Is a directory\n$"},
                    SystemFailure{"callers_read_before_the_magic_number", read_callers_stream_on_a_folder,
                                  "^graymap: stream: read error inside the PGM header: Is a directory\n$"},
                    SystemFailure{"callers_read_before_the_next_image", look_for_an_image_on_callers_stream_on_a_folder,
                                  "^graymap: stream: read error before the next image: Is a directory\n$"},
                    SystemFailure{"callers_read_in_the_raster", read_callers_stream_failing_in_the_raster,
                                  "^graymap: stream: read error in row 3 of 4: Input/output error\n$"},
                    SystemFailure{"standard_output_write", write_standard_output_past_the_size_limit,
                                  "^writer: error writing standard output: File too large\n$"},
                    SystemFailure{"callers_file_write", write_callers_file_past_the_size_limit,
                                  "^graymap: error writing stream: File too large\n$"},
                    SystemFailure{"callers_file_flush", flush_callers_file_past_the_size_limit,
                                  "^graymap: error writing stream: File too large\n$"},
                    SystemFailure{"callers_stream_flush", flush_callers_stream_whose_writes_fail,
                                  "^graymap: error writing stream: No space left on device\n$"},
                    SystemFailure{"callers_pipe_write", write_callers_pipe_with_no_reader,
                                  "^graymap: error writing stream: Broken pipe\n$"},
                    SystemFailure{"own_file_close", close_own_file_whose_descriptor_is_gone,
                                  "^graymap: error closing .*/small\\.pgm: Bad file descriptor\n$"},
                    SystemFailure{"callers_close", close_callers_stream_whose_close_fails,
                                  "^graymap: error closing stream: Input/output error\n$"},
                    SystemFailure{"callers_own_earlier_write", close_callers_stream_after_its_own_write_failed,
                                  "^graymap: error closing stream: an earlier write to it failed\n$"}),
    [](const testing::TestParamInfo<SystemFailure>& info) { return info.param.name; });

}  // namespace
