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
#include <thread>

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

// What pm_last_failure tells of each kind of failure: the stream that
// stopped, the kind, and the system's errno where there is one.
TEST(Handler, IsToldTheStreamKindAndErrnoOfEachFailure) {
    TempFolder folder;
    const std::string missing = folder.file("missing.pgm"), in_missing = folder.file("no/such.pgm");
    FailingStream failing_read{raw(image(5, 4, 255, 57)), 0, 11 + 7};
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    FILE* malformed = stream_of("P5\n3 x\n");
    FILE* read_fails = failing_stream(&failing_read);
    FILE* write_fails = fdopen(ends[1], "wb");
    FILE* too_wide = std::tmpfile();
    FILE* closed_behind = stream_of(raw(image(3, 2, 255, 58)));
    gray row[3] = {1, 2, 3};
    const struct {
        const char* name;
        std::function<void()> call;
        FILE* stream;
        pm_failure_kind kind;
        int error;
    } cases[] = {
        {"pm_error", [] { pm_error("the caller's"); }, nullptr, PM_FAILURE_PROGRAM, 0},
        {"pm_usage", [] { pm_usage("[-N]"); }, nullptr, PM_FAILURE_PROGRAM, 0},
        {"a missing file", [&] { pm_openr(missing.c_str()); }, nullptr, PM_FAILURE_SYSTEM, ENOENT},
        {"a folder to read", [&] { pm_openr(folder.path().c_str()); }, nullptr, PM_FAILURE_SYSTEM, EISDIR},
        {"a folder to write", [&] { pm_openw(folder.path().c_str()); }, nullptr, PM_FAILURE_SYSTEM, EISDIR},
        {"a file to write in no folder", [&] { pm_openw(in_missing.c_str()); }, nullptr, PM_FAILURE_SYSTEM, ENOENT},
        {"a row of no samples", [] { pm_allocrow(0, 4); }, nullptr, PM_FAILURE_INVALID, 0},
        {"a row not handed out", [&] { pm_freerow(row); }, nullptr, PM_FAILURE_INVALID, 0},
        {"malformed input", [&] { read_image(malformed); }, malformed, PM_FAILURE_INVALID, 0},
        {"a call on the stream it stopped", [&] { read_image(malformed); }, malformed, PM_FAILURE_INVALID, 0},
        {"a read error", [&] { read_image(read_fails); }, read_fails, PM_FAILURE_SYSTEM, EIO},
        {"a write error", [&] { write_image(write_fails, image(3, 2, 255, 59)); }, write_fails, PM_FAILURE_SYSTEM,
         EPIPE},
        {"a row too wide",
         [&] {
             pgm_writepgminit(too_wide, 2, 1, 255, 0);
             pgm_writepgmrow(too_wide, row, 3, 255, 0);
         },
         too_wide, PM_FAILURE_INVALID, 0},
        {"a close that fails",
         [&] {
             ::close(fileno(closed_behind));
             pm_close(closed_behind);
         },
         closed_behind, PM_FAILURE_SYSTEM, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = failure_of(c.call);
        const pm_failure_report* failure = pm_last_failure();
        EXPECT_EQ(failure->message, message);
        EXPECT_EQ(failure->stream, c.stream);
        EXPECT_EQ(failure->kind, c.kind);
        EXPECT_EQ(failure->error, c.error);
    }
    for (FILE* stopped : {malformed, read_fails, write_fails, too_wide}) pm_close(stopped);
    signal(SIGPIPE, was);
}

// A scope sets a handler of its own and puts back the one before, context
// and all.
TEST(Handler, IsReadBackSoThatAScopePutsBackTheOneBefore) {
    void* context = &context;
    EXPECT_EQ(pm_get_failure_handler(&context), nullptr);
    EXPECT_EQ(context, nullptr);
    int outer = 0;
    pm_set_failure_handler(throw_library_failure, &outer);
    EXPECT_EQ(failure_of([] { pm_error("inner"); }), "graymap: inner");
    EXPECT_EQ(pm_get_failure_handler(&context), throw_library_failure);
    EXPECT_EQ(context, &outer);
    EXPECT_EQ(pm_get_failure_handler(nullptr), throw_library_failure);
    pm_set_failure_handler(nullptr, nullptr);
}

// One row is released and every other stays; a row released twice, or
// never handed out, fails.
TEST(Rows, OneIsReleasedAndTheOthersStay) {
    auto* kept = static_cast<gray*>(pm_allocrow(4, sizeof(gray)));
    for (int x = 0; x < 4; ++x) kept[x] = static_cast<gray>(x + 10);
    for (int i = 0; i < 100; ++i) pm_freerow(pm_allocrow(1000, sizeof(gray)));
    void* freed = pm_allocrow(8, 1);
    pm_freerow(freed);
    EXPECT_EQ(failure_of([&] { pm_freerow(freed); }),
              "graymap: pm_freerow: the row was not handed out to this thread by pm_allocrow, or is freed");
    pm_freerow(nullptr);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(kept[x], static_cast<gray>(x + 10));
    pm_freerow(kept);
}

// A row read that fails keeps the samples read before the one it failed
// at, in every encoding.
TEST(Rows, AFailedReadKeepsTheSamplesBeforeWhereItFailed) {
    const struct {
        const char* name;
        std::string bytes;
        int samples_read;
    } cases[] = {
        {"raw, cut", std::string("P5\n6 1\n255\n\x01\x02\x03", 14), 3},
        {"raw, above maxval", std::string("P5\n6 1\n10\n\x01\x02\x03\x04\xc8\x05", 16), 4},
        {"16-bit raw, cut in a sample", std::string("P5\n6 1\n1000\n\x00\x01\x00\x02\x00", 17), 2},
        {"plain, cut", "P2\n6 1\n255\n1 2 3 4 5", 4},
        {"plain, above maxval", "P2\n6 1\n10\n1 2 11 3 4 5\n", 2},
        {"plain, not a number", "P2\n6 1\n10\n1 2 3 x 4 5\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* f = stream_of(c.bytes);
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(f, &cols, &rows, &maxval, &format);
        gray row[6] = {99, 99, 99, 99, 99, 99};
        EXPECT_NE(failure_of([&] { pgm_readpgmrow(f, row, cols, maxval, format); }), "");
        for (int x = 0; x < c.samples_read; ++x) EXPECT_EQ(row[x], static_cast<gray>(x + 1)) << x;
        pm_close(f);
    }
}

// pm_openw's stream is the library's own, named in messages, its held
// output written at pm_close; "-" is standard output.
TEST(Openw, WritesANamedFileThatMessagesName) {
    TempFolder folder;
    const std::string path = folder.file("out.pgm");
    const Image im = image(40, 30, 65535, 60);
    FILE* out = pm_openw(path.c_str());
    write_image(out, im);
    EXPECT_EQ(failure_of([&] { pgm_writepgmrow(out, &im.samples[0], im.cols, im.maxval, 0); }),
              "graymap: " + path + ": row 31 of an image of 30 written past its last row");
    pm_close(out);
    FILE* in = pm_openr(path.c_str());
    expect_same(read_image(in), im);
    pm_close(in);
    EXPECT_EQ(pm_openw("-"), stdout);
    FILE* full = pm_openw("/dev/full");
    write_image(full, im);
    EXPECT_EQ(failure_of([&] { pm_close(full); }), "graymap: error writing /dev/full: No space left on device");
}

// A new thread starts with no handler, no failure and no rows of its own:
// what it sets and frees is its own, and its rows go as it ends.
TEST(Threads, EachHasItsOwnHandlerFailureAndRows) {
    auto* kept = static_cast<gray*>(pm_allocrow(4, sizeof(gray)));
    kept[3] = 7;
    std::string seen;
    FailuresThrow failures_throw;
    std::thread other([&] {
        void* context = &context;
        const pm_failure_report* failure = pm_last_failure();
        if (pm_get_failure_handler(&context) != nullptr || context != nullptr) seen += "a handler; ";
        if (failure->kind != PM_FAILURE_NONE || std::string(failure->message) != "") seen += "a failure; ";
        pm_allocrow(1000, 1000);
        pm_freerows();
        pm_allocrow(1000, 1000);
        seen += failure_of([] { pm_error("the other thread's"); });
    });
    other.join();
    EXPECT_EQ(seen, "graymap: the other thread's");
    EXPECT_EQ(failure_of([&] { pm_freerow(kept + 1); }),
              "graymap: pm_freerow: the row was not handed out to this thread by pm_allocrow, or is freed");
    EXPECT_EQ(kept[3], 7u);
    pm_freerow(kept);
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
        // The stream that stopped is standard output, not the one read.
        const pm_failure_report* report = pm_last_failure();
        if (report->stream != stdout || report->kind != PM_FAILURE_SYSTEM || report->error != EPIPE) std::exit(7);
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
