// Failures a program survives: the handler that a failure calls in place of
// the message and the exit, what it is handed, and what holds once it has
// left: the stream that failed takes pm_close alone, every other stream
// goes on as if nothing had failed, and nothing stays open. And where the
// default holds all the same: a handler that returns, and a failure while
// the process ends.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "graymap_support.h"
#include "stream.h"

namespace {

// A caller's stream whose reads fail with EIO once it has given `good`
// bytes.
struct FailingStream {
    std::string bytes;
    std::size_t at, good;
};

ssize_t read_until_failing(void* cookie, char* into, std::size_t room) {
    auto* f = static_cast<FailingStream*>(cookie);
    if (f->at >= f->good) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min({room, f->good - f->at, f->bytes.size() - f->at});
    std::memcpy(into, f->bytes.data() + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

FILE* failing_stream(FailingStream* cookie) {
    return fopencookie(cookie, "rb", {read_until_failing, nullptr, nullptr, nullptr});
}

// The handler gets what the default would print, without its newline, and
// nothing is printed.
TEST(Handler, GetsTheMessageInPlaceOfIt) {
    TempFolder folder;
    const std::string missing = folder.file("missing.pgm");
    FILE* cut = nullptr;
    const struct {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"pm_error", [] { pm_error("a failure of the caller's: %d", 7); }, "graymap: a failure of the caller's: 7"},
        {"pm_usage", [] { pm_usage("[-N] [pgmfile]"); }, "usage: graymap [-N] [pgmfile]"},
        {"an open", [&] { pm_openr(missing.c_str()); }, "graymap: " + missing + ": No such file or directory"},
        {"a row", [] { pm_allocrow(0, 4); }, "graymap: cannot allocate a row of 0 items of 4 bytes"},
        {"a read",
         [&] {
             cut = stream_of("P5\n3 2\n255\n\x01\x02\x03\x04");
             read_image(cut);
         },
         "graymap: stream: input ends in row 2 of 2"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const std::string message = failure_of(c.call);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    pm_close(cut);
}

// The stream that failed takes pm_close alone: any other call on it fails,
// saying so. pm_close gives it back, releases it and closes it, and
// reports no more a read or write error already reported.
TEST(Handler, TheStreamThatFailedTakesPmCloseAlone) {
    FailingStream failing_read{raw(image(5, 4, 255, 50)), 0, 11 + 7};
    // A pipe nobody reads, whose writes fail at once.
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    const struct {
        const char* name;
        FILE* stream;
        std::function<void(FILE*)> failing_call;
        std::string message;
    } cases[] = {
        {"malformed input", stream_of("P5\n3 x\n"), [](FILE* f) { read_image(f); },
         "graymap: stream: malformed PGM header: the height is not a decimal number"},
        {"a read error", failing_stream(&failing_read), [](FILE* f) { read_image(f); },
         "graymap: stream: read error in row 2 of 4: Input/output error"},
        {"a write error", fdopen(ends[1], "wb"), [](FILE* f) { write_image(f, image(3, 2, 255, 51)); },
         "graymap: error writing stream: Broken pipe"},
        {"a row too wide", std::tmpfile(),
         [](FILE* f) {
             const gray row[] = {1, 2, 3};
             pgm_writepgminit(f, 2, 1, 255, 0);
             pgm_writepgmrow(f, row, 3, 255, 0);
         },
         "graymap: stream: row 1 written 3 samples wide, not the header's 2"},
    };
    const char stopped[] = "graymap: stream: an earlier call on it failed: close it with pm_close";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { c.failing_call(c.stream); }), c.message);
        int cols, rows, format;
        gray maxval, row[3] = {};
        EXPECT_EQ(failure_of([&] { pgm_readpgminit(c.stream, &cols, &rows, &maxval, &format); }), stopped);
        EXPECT_EQ(failure_of([&] { pgm_readpgmrow(c.stream, row, 3, 255, 0); }), stopped);
        EXPECT_EQ(failure_of([&] { pgm_imagefollows(c.stream); }), stopped);
        EXPECT_EQ(failure_of([&] { pgm_writepgminit(c.stream, 3, 1, 255, 0); }), stopped);
        EXPECT_EQ(failure_of([&] { pgm_writepgmrow(c.stream, row, 3, 255, 0); }), stopped);
        EXPECT_EQ(failure_of([&] { pm_flush(c.stream); }), stopped);
        EXPECT_EQ(failure_of([&] { pm_close(c.stream); }), "");
    }
    signal(SIGPIPE, was);
}

// A failure leaves every other stream as it was: an image read half-way,
// and one written half-way, go on to their ends, the same bytes as without
// the failure, on every kind of stream.
class EveryKindBesideAFailure : public testing::TestWithParam<Kind> {};

TEST_P(EveryKindBesideAFailure, GoesOnAsWithoutTheFailure) {
    Sources sources(GetParam());
    const Image in = image(700, 400, 255, 52), out = image(300, 20, 65535, 53);
    Reader reader{sources.open(raw(in) + plain(in))};
    FILE* written = std::tmpfile();
    reader.header();
    reader.row();
    pgm_writepgminit(written, out.cols, out.rows, out.maxval, 0);
    pgm_writepgmrow(written, &out.samples[0], out.cols, out.maxval, 0);
    FILE* cut = stream_of(raw(in).substr(0, 2000));
    EXPECT_EQ(failure_of([&] { read_image(cut); }), "graymap: stream: input ends in row 3 of 400");
    while (reader.next_row < reader.im.rows) reader.row();
    expect_same(reader.im, in);
    expect_same(reader.all(), in);
    for (int r = 1; r < out.rows; ++r)
        pgm_writepgmrow(written, &out.samples[static_cast<std::size_t>(r) * out.cols], out.cols, out.maxval, 0);
    pm_flush(written);
    std::rewind(written);
    EXPECT_TRUE(rest_of(written) == raw(out));
    pm_close(cut);
    pm_close(written);
    pm_close(reader.stream);
}

INSTANTIATE_TEST_SUITE_P(Handler, EveryKindBesideAFailure,
                         testing::Values(Kind::OwnFile, Kind::OwnPipe, Kind::CallerFile, Kind::CallerMemory,
                                         Kind::CallerCookie, Kind::CallerPipe, Kind::CallerSocket),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// Standard output holds a row when a read of standard input, a pipe, must
// wait in the middle of a row: the held row goes out first, and fails, as
// standard output is a pipe nobody reads. The read is then as it was
// before the call: made again once the rest of the image has come, it
// gives the row, whether the call had taken some of it or not.
void read_when_held_output_fails(const std::string& first_piece, const std::string& rest, const Image& expected) {
    signal(SIGPIPE, SIG_IGN);
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) std::exit(3);
    ::close(output[0]);
    write_all(input[1], first_piece);
    start_run("reader", input[0], output[1]);
    FailuresThrow failures_throw;
    Reader reader{stdin};
    reader.header();
    reader.row();
    pgm_writepgminit(stdout, 2, 1, 255, 0);
    pgm_writepgmrow(stdout, &expected.samples[0], 2, 255, 0);
    try {
        reader.row();
        std::exit(4);
    } catch (const LibraryFailure& failure) {
        if (failure.message != "reader: error writing standard output: Broken pipe") std::exit(5);
    }
    write_all(input[1], rest);
    ::close(input[1]);
    while (reader.next_row < reader.im.rows) reader.row();
    std::exit(reader.im.samples == expected.samples ? 0 : 6);
}

TEST(Handler, AStreamReadWhenAnotherFailsIsAsBeforeTheCall) {
    const Image im = image(50, 3, 255, 54);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t first_piece;
    } cases[] = {
        {"raw, the call having taken part of the row", raw(im), raw(im).size() - 2 * 50 + 20},
        {"raw, the call having taken nothing", raw(im), raw(im).size() - 2 * 50},
        {"plain, the call having taken part of the row", plain(im), plain(im).find('\n', 20) + 40},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(read_when_held_output_fails(c.bytes.substr(0, c.first_piece), c.bytes.substr(c.first_piece), im),
                    testing::ExitedWithCode(0), "")
            << c.name;
}

// A failing open leaves no descriptor open; a failing close has closed.
TEST(Handler, AFailingOpenOrCloseLeavesNothingOpen) {
    TempFolder folder;
    const auto open_descriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
        return count;
    };
    const int before = open_descriptors();
    for (const std::string& name : {folder.file("missing.pgm"), folder.path()})
        EXPECT_NE(failure_of([&] { pm_openr(name.c_str()); }), "") << name;
    EXPECT_EQ(open_descriptors(), before);
    // A stream whose close fails, its descriptor closed behind its back:
    // its record is gone all the same.
    FILE* f = stream_of(raw(image(3, 2, 255, 56)));
    read_image(f);
    ::close(fileno(f));
    EXPECT_EQ(failure_of([&] { pm_close(f); }), "graymap: error closing stream: Bad file descriptor");
    EXPECT_EQ(graymap_internal::find_record(f), nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

// A handler that returns: the message and status 1, as without one.
void fail_with_a_handler_that_returns() {
    pm_set_failure_handler([](const char*, void* context) { std::fputs(static_cast<const char*>(context), stderr); },
                           const_cast<char*>("the handler returns\n"));
    pm_error("a failure");
}

TEST(Handler, ThatReturnsEndsTheRunAsWithoutOne) {
    EXPECT_EXIT(fail_with_a_handler_that_returns(), testing::ExitedWithCode(1),
                "^the handler returns\ngraymap: a failure\n$");
}

// Held output that fails as the process ends is reported there, with
// status 1, whatever handler is set.
void end_with_held_output_to_a_full_device() {
    start_run("writer", -1, ::open("/dev/full", O_WRONLY));
    pm_set_failure_handler([](const char*, void*) { _exit(7); }, nullptr);
    write_image(stdout, image(3, 3, 255, 55));
    std::exit(0);
}

TEST(Handler, NeverSeesAFailureAtTheProcessEnd) {
    EXPECT_EXIT(end_with_held_output_to_a_full_device(), testing::ExitedWithCode(1),
                "^writer: error writing standard output: No space left on device\n$");
}

}  // namespace
