// The layer's streams as a caller meets them: many at once, several images
// in one stream, a caller reading around the layer, a stream closed behind
// its back, standard input and output held and handed over, rows that come
// back while a producer pauses, and calls that signals interrupt. Each read
// scenario runs on every kind of stream it applies to: the layer's own file
// and pipe (opened by pm_openr), and a caller's file, memory stream, stream
// of its own making without a position, pipe and socket.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "graymap_support.h"

namespace {

class EveryKind : public testing::TestWithParam<Kind> {};
class CallersKinds : public testing::TestWithParam<Kind> {};

// Images larger than a buffer, read a row of each in turn: neither's
// read-ahead is lost to the other.
TEST_P(EveryKind, TwoStreamsReadInTurnEachGiveTheirOwnImage) {
    Sources sources(GetParam());
    const Image first = image(700, 400, 255, 1), second = image(500, 300, 1000, 2);
    Reader a{sources.open(raw(first))}, b{sources.open(plain(second))};
    a.header();
    b.header();
    while (a.next_row < a.im.rows || b.next_row < b.im.rows) {
        if (a.next_row < a.im.rows) a.row();
        if (b.next_row < b.im.rows) b.row();
    }
    expect_same(a.im, first);
    expect_same(b.im, second);
    pm_close(a.stream);
    pm_close(b.stream);
}

// Each pgm_readpgminit on a stream reads the next image, whatever kinds
// follow each other, a plain image's CR LF included.
TEST_P(EveryKind, ImagesOneAfterAnotherInOneStream) {
    Sources sources(GetParam());
    const Image images[] = {image(300, 200, 255, 3), image(5, 4, 65535, 4), image(9, 3, 7, 5), image(4, 2, 255, 6)};
    std::string crlf = plain(images[2]);
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
    Reader reader{sources.open(raw(images[0]) + plain(images[1]) + crlf + raw(images[3]))};
    for (const Image& expected : images) expect_same(reader.all(), expected);
    pm_close(reader.stream);
}

// while (pgm_imagefollows(in)) reads every image of a stream and ends at its
// end, whatever white space and comments stand between the images and after
// the last; a header read there says that no image follows the last.
TEST_P(EveryKind, EveryImageOfAStreamToItsEnd) {
    const Image images[] = {image(300, 200, 255, 32), image(5, 4, 65535, 33), image(9, 3, 7, 34)};
    const std::string bytes = raw(images[0]) + "\n# between\n \t" + plain(images[1]) + "\r\n" + raw(images[2]);
    for (const char* after : {"", " \n# the end\n"}) {
        SCOPED_TRACE(after[0] == '\0' ? "nothing after the last image" : "white space and a comment after it");
        Sources sources(GetParam());
        Reader reader{sources.open(bytes + after)};
        std::vector<Image> read;
        while (pgm_imagefollows(reader.stream)) read.push_back(reader.all());
        ASSERT_EQ(read.size(), 3u);
        for (int i = 0; i < 3; ++i) expect_same(read[i], images[i]);
        EXPECT_EQ(pgm_imagefollows(reader.stream), 0);
        const std::string message = failure_of([&] { reader.header(); });
        const std::string ending = ": no PGM image after image 3: the input ends there";
        EXPECT_TRUE(message.size() > ending.size() &&
                    message.compare(message.size() - ending.size(), std::string::npos, ending) == 0)
            << message;
        pm_close(reader.stream);
    }
}

// pgm_imagefollows takes no byte of the next image: the next reader of the
// stream gets all of it, and from a pipe, which cannot take its first byte
// back, the next header read does. Anything else that follows is a header
// to the header reader, which names what it is.
TEST_P(EveryKind, AnImageFollowingIsLeftWhole) {
    const Image first = image(30, 20, 255, 35), second = image(300, 40, 255, 36);
    Sources sources(GetParam());
    FILE* f = sources.open(raw(first) + "\n# a comment\n" + raw(second));
    Reader(f).all();
    ASSERT_EQ(pgm_imagefollows(f), 1);
    if (GetParam() == Kind::OwnPipe)
        expect_same(Reader(f).all(), second);
    else
        EXPECT_TRUE(sources.rest(f) == raw(second));
    pm_close(f);
    FILE* other = sources.open(raw(first) + "  GIF89a");
    Reader(other).all();
    EXPECT_EQ(pgm_imagefollows(other), 1);
    const std::string message = failure_of([&] { Reader(other).header(); });
    EXPECT_NE(message.find(": a GIF image: graymap reads grayscale PGM"), std::string::npos) << message;
    pm_close(other);
}

void read_cut_file_beside_another(Sources& sources) {
    FILE* whole = sources.open(raw(image(4, 4, 255, 7)));
    // The name is copied: the string it came from is long gone when the
    // message names it.
    const std::string path = sources.folder() + "/a_cut.pgm";
    write_file(path, raw(image(3, 3, 255, 8)).substr(0, 11 + 3 + 2));
    FILE* cut = pm_openr(std::string(path).c_str());
    std::remove(path.c_str());
    Reader a{whole}, b{cut};
    a.header();
    b.header();
    a.row();
    b.row();
    a.row();
    b.row();
    std::exit(0);
}

TEST_P(EveryKind, AFailureNamesItsOwnStreamAndRow) {
    Sources sources(GetParam());
    EXPECT_EXIT(read_cut_file_beside_another(sources), testing::ExitedWithCode(1),
                "^graymap: .*a_cut\\.pgm: input ends in row 2 of 3\n$");
}

// Whatever an image is followed by, the next reader of the stream gets all
// of it: a caller reading on, or another reader of the file or the pipe.
// From a stream that cannot be set back, that takes a reader that asks for
// no byte past the image, raw or plain. There a plain image is complete at
// the CR of its last CR LF, whose LF the next reader gets (a header read
// skips it as white space), as waiting for it could wait for ever.
TEST_P(EveryKind, TheNextReaderGetsEveryByteAfterTheImage) {
    const std::string next = raw(image(300, 40, 255, 21));
    const Image eight_bit = image(200, 30, 255, 20), sixteen_bit = image(120, 20, 65535, 22);
    std::string crlf = plain(eight_bit);
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
    const struct {
        const char* name;
        std::string image, left;
    } cases[] = {{"raw, 8-bit", raw(eight_bit), ""},
                 {"raw, 16-bit", raw(sixteen_bit), ""},
                 {"plain", plain(eight_bit), ""},
                 {"plain, CR LF", crlf, may_wait(GetParam()) ? "\n" : ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sources sources(GetParam());
        FILE* f = sources.open(c.image + next);
        Reader(f).all();
        const std::string rest = sources.rest(f);
        EXPECT_TRUE(rest == c.left + next)
            << "the next reader got " << rest.size() << " bytes, not " << c.left.size() + next.size();
        pm_close(f);
    }
}

// A header read in the middle of an image starts just after what the last
// call took: what the library read ahead of the unfinished image is read
// first, on every kind of stream, the caller's that cannot be set back too.
TEST_P(EveryKind, AHeaderReadInTheMiddleOfAnImageStartsJustAfterTheLastCall) {
    Sources sources(GetParam());
    const Image unfinished = image(40, 3, 255, 23), next = image(20, 2, 255, 24);
    const std::string first = raw(unfinished);
    Reader reader{sources.open(first.substr(0, first.size() - 2 * 40) + raw(next))};
    reader.header();
    reader.row();
    expect_same(reader.all(), next);
    pm_close(reader.stream);
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryKind,
                         testing::Values(Kind::OwnFile, Kind::OwnPipe, Kind::CallerFile, Kind::CallerMemory,
                                         Kind::CallerCookie, Kind::CallerPipe, Kind::CallerSocket),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// A caller's stream gives the caller exactly what the layer did not take:
// nothing past a header, nothing past an image.
TEST_P(CallersKinds, TheCallerReadsAroundTheLayer) {
    Sources sources(GetParam());
    const Image first = image(4, 5, 255, 9), second = image(3, 2, 255, 10);
    const std::string raster = raw(first).substr(11);
    FILE* f = sources.open(raw(first) + plain(second) + "!");
    // A look at the magic number, given back.
    const int c = std::getc(f);
    EXPECT_EQ(c, 'P');
    std::ungetc(c, f);
    Reader reader{f};
    reader.header();
    if (!may_wait(GetParam()) && GetParam() != Kind::CallerCookie) {
        EXPECT_EQ(std::ftell(f), 11);
    }
    std::string read(raster.size(), '\0');
    ASSERT_EQ(std::fread(&read[0], 1, read.size(), f), read.size());
    EXPECT_EQ(read, raster);
    expect_same(reader.all(), second);
    EXPECT_EQ(std::getc(f), '!');
    pm_close(f);
}

INSTANTIATE_TEST_SUITE_P(Streams, CallersKinds,
                         testing::Values(Kind::CallerFile, Kind::CallerMemory, Kind::CallerCookie, Kind::CallerPipe,
                                         Kind::CallerSocket),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// A caller's output stream gets the caller's own bytes, still in its buffer,
// before the layer's, whichever way its bytes move: a file through its
// buffer, a pipe or a socket through its descriptor once it is flushed.
TEST(CallersOutput, TheCallersOwnBytesGoFirst) {
    const Image im = image(300, 20, 255, 31);
    for (const char* kind : {"file", "pipe", "socket"}) {
        SCOPED_TRACE(kind);
        const std::string kind_name = kind;
        int ends[2] = {-1, -1};
        FILE* out;
        if (kind_name == "file") {
            out = std::tmpfile();
        } else {
            ASSERT_TRUE(connected_ends(kind_name == "socket", ends));
            out = fdopen(ends[1], "wb");
        }
        std::string got;
        std::thread reader([&] {
            if (ends[0] >= 0) got = read_all(ends[0]);
        });
        std::fputs("the caller's own text\n", out);
        write_image(out, im);
        if (kind_name == "file") {
            pm_flush(out);
            std::rewind(out);
            got = rest_of(out);
        }
        pm_close(out);
        reader.join();
        if (ends[0] >= 0) ::close(ends[0]);
        EXPECT_TRUE(got == "the caller's own text\n" + raw(im))
            << "got " << got.size() << " bytes, starting " << got.substr(0, 30);
    }
}

// A stream closed behind the layer's back, after a header and part of a
// plain raster: a new stream, at the same address or not, reads from its
// start.
TEST(StaleRecord, ANewStreamIsReadFromItsStart) {
    const Image first = image(50, 40, 255, 11), second = image(6, 5, 255, 12);
    for (int round = 0; round < 3; ++round) {
        FILE* old_stream = std::tmpfile();
        const std::string text = plain(first);
        std::fwrite(text.data(), 1, text.size(), old_stream);
        std::rewind(old_stream);
        Reader reader{old_stream};
        reader.header();
        reader.row();
        std::fclose(old_stream);
        FILE* fresh = std::tmpfile();
        const std::string bytes = raw(second);
        std::fwrite(bytes.data(), 1, bytes.size(), fresh);
        std::rewind(fresh);
        expect_same(Reader{fresh}.all(), second);
        pm_close(fresh);
    }
}

// Standard input after pgm_init, a pipe holding two images: the second
// comes from what the first one's reading took ahead.
void read_two_images_from_standard_input(int descriptor, const Image& first, const Image& second) {
    start_run("two-images", descriptor);
    Reader reader{stdin};
    const bool right = reader.all().samples == first.samples && reader.all().samples == second.samples;
    pm_close(stdin);
    std::exit(right ? 0 : 2);
}

TEST(StandardInput, APipeHoldingTwoImagesGivesBoth) {
    const Image first = image(30, 20, 255, 13), second = image(7, 3, 1000, 14);
    const std::string bytes = raw(first) + plain(second);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    EXPECT_EXIT(read_two_images_from_standard_input(ends[0], first, second), testing::ExitedWithCode(0), "");
    close(ends[0]);
}

// What a child writes to standard output, which a file stands for.
class StandardOutput : public testing::Test {
  protected:
    void SetUp() override { path_ = folder_.file("stdout"); }

    // In the child: standard output goes to the file, and pgm_init runs.
    void take_standard_output() { start_run("writer", -1, ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)); }

    std::string written() const {
        std::string s;
        FILE* f = std::fopen(path_.c_str(), "rb");
        for (int c; f != nullptr && (c = std::getc(f)) != EOF;) s += static_cast<char>(c);
        if (f != nullptr) std::fclose(f);
        return s;
    }

    TempFolder folder_;
    std::string path_;
};

TEST_F(StandardOutput, HeldOutputGoesOutWhenTheProcessEnds) {
    const Image im = image(40, 30, 255, 15);
    EXPECT_EXIT(
        {
            take_standard_output();
            write_image(stdout, im);
            std::fflush(stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(written(), raw(im));
}

TEST_F(StandardOutput, TheCallersOwnBytesFollowAFlush) {
    const Image im = image(5, 3, 255, 16);
    EXPECT_EXIT(
        {
            take_standard_output();
            std::printf("before\n");
            write_image(stdout, im);
            pm_flush(stdout);
            std::printf("after\n");
            pm_close(stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(written(), "before\n" + raw(im) + "after\n");
}

// Standard output's held bytes go out 256 KB at a time, and 512 KB at a
// time once a stream that may wait has been read: what has gone out is what
// the file holds before the end.
TEST_F(StandardOutput, HeldOutputGoesOutWhereTheHeaderSays) {
    const struct {
        bool after_reading_a_pipe;
        int rows;
        off_t gone_out;
    } cases[] = {{false, 300, 256 * 1024}, {true, 600, 512 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_reading_a_pipe ? "after reading a pipe" : "with no input read");
        EXPECT_EXIT(
            {
                take_standard_output();
                if (c.after_reading_a_pipe) {
                    Sources pipes(Kind::OwnPipe);
                    Reader(pipes.open(raw(image(3, 2, 255, 29)))).all();
                }
                write_image(stdout, image(1000, c.rows, 255, 30));
                struct stat info;
                fstat(1, &info);
                std::exit(info.st_size == c.gone_out ? 0 : 2);
            },
            testing::ExitedWithCode(0), "");
    }
}

void write_held_image_to_a_full_device() {
    start_run("writer", -1, ::open("/dev/full", O_WRONLY));
    write_image(stdout, image(3, 3, 255, 17));
    std::exit(0);
}

TEST(StandardOutputAtExit, AFailingWriteThereEndsWithItsMessageAndStatus1) {
    EXPECT_EXIT(write_held_image_to_a_full_device(), testing::ExitedWithCode(1),
                "^writer: error writing standard output: No space left on device\n$");
}

// A producer that sends each row only once the one before it has been read,
// as the producer of a filter that waits for its output does: every row
// must come back as soon as it has arrived, and a plain image that ends in
// a lone CR is complete at once. In a child with an alarm, so that a reader
// waiting for bytes that never come fails the test in seconds.
class Lockstep {
  public:
    void row_read() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++rows_read_;
        changed_.notify_all();
    }
    void wait_for(int rows) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return rows_read_ >= rows; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int rows_read_ = 0;
};

void read_in_lockstep(Kind kind, bool plain_raster, const char* last_line_end) {
    alarm(10);
    const Image im = image(40, 6, 255, 25);
    int ends[2];
    if (!connected_ends(kind == Kind::CallerSocket, ends)) std::exit(4);
    FILE* in = kind == Kind::OwnPipe ? pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str()) : fdopen(ends[0], "rb");
    // The header and the first row, then each row once the one before it is
    // read, then nothing until the image has come back.
    std::vector<std::string> pieces;
    const std::string header =
        (plain_raster ? "P2\n" : "P5\n") + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n255\n";
    for (int r = 0; r < im.rows; ++r) {
        std::string row = r == 0 ? header : "";
        for (int x = 0; x < im.cols; ++x) {
            const gray v = im.samples[static_cast<std::size_t>(r) * im.cols + x];
            row += plain_raster ? std::to_string(v) + (x + 1 < im.cols   ? " "
                                                       : r + 1 < im.rows ? "\n"
                                                                         : last_line_end)
                                : std::string(1, static_cast<char>(v));
        }
        pieces.push_back(row);
    }
    Lockstep lockstep;
    std::thread producer([&] {
        for (int r = 0; r < im.rows; ++r) {
            lockstep.wait_for(r);
            write_all(ends[1], pieces[r]);
        }
        lockstep.wait_for(im.rows + 1);
        ::close(ends[1]);
    });
    Reader reader(in);
    reader.header();
    while (reader.next_row < im.rows) {
        reader.row();
        lockstep.row_read();
    }
    const bool right = reader.im.samples == im.samples;
    lockstep.row_read();
    producer.join();
    std::exit(right ? 0 : 2);
}

class StreamsThatMayWait : public testing::TestWithParam<Kind> {};

TEST_P(StreamsThatMayWait, ARowComesBackAsSoonAsItHasArrived) {
    for (const auto& [plain_raster, last_line_end] :
         {std::pair<bool, const char*>{false, ""}, {true, "\n"}, {true, "\r\n"}, {true, "\r"}}) {
        SCOPED_TRACE(plain_raster ? std::string("plain, ending in ") + (last_line_end[0] == '\r' ? "CR" : "LF") +
                                        (last_line_end[1] == '\n' ? " LF" : "")
                                  : std::string("raw"));
        EXPECT_EXIT(read_in_lockstep(GetParam(), plain_raster, last_line_end), testing::ExitedWithCode(0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamsThatMayWait,
                         testing::Values(Kind::OwnPipe, Kind::CallerPipe, Kind::CallerSocket),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

// A read that a signal interrupts while it waits, from a handler installed
// without SA_RESTART, is made again rather than taken for a read error. The
// image comes from another process, so that the signal, sent to this one,
// finds no other thread to interrupt.
TEST_P(StreamsThatMayWait, AReadInterruptedByASignalIsMadeAgain) {
    int ends[2];
    ASSERT_TRUE(connected_ends(GetParam() == Kind::CallerSocket, ends));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        usleep(300000);
        const char image[] = "P5 2 1 255\n\x01\x02";
        _exit(::write(ends[1], image, sizeof image - 1) == static_cast<ssize_t>(sizeof image - 1) ? 0 : 1);
    }
    ::close(ends[1]);
    FILE* f =
        GetParam() == Kind::OwnPipe ? pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str()) : fdopen(ends[0], "rb");
    Image im;
    {
        InterruptingTimer once(100000, 0);
        im = Reader(f).all();
    }
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(im.samples, std::vector<gray>({1, 2}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pm_close(f);
    if (GetParam() == Kind::OwnPipe) ::close(ends[0]);
}

// A read that a signal interrupts after the bytes it has gathered, while a
// producer sends the image in small pieces with pauses and a timer fires
// every 100 us: fread returns those bytes with the stream's error flag set,
// which must not be taken for a read error at the next read.
void read_while_interrupted_after_some_bytes(Kind kind) {
    const Image im = image(1500, 60, 255, 27);
    const std::string bytes = raw(im);
    int ends[2];
    if (!connected_ends(kind == Kind::CallerSocket, ends)) std::exit(4);
    const pid_t writer = fork();
    if (writer == 0) {
        ::close(ends[0]);
        for (std::size_t from = 0; from < bytes.size(); from += 300, usleep(300))
            if (::write(ends[1], bytes.data() + from, std::min<std::size_t>(300, bytes.size() - from)) <= 0) _exit(1);
        _exit(0);
    }
    ::close(ends[1]);
    FILE* f = kind == Kind::OwnPipe ? pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str()) : fdopen(ends[0], "rb");
    bool right;
    {
        InterruptingTimer every_100_us(100, 100);
        right = Reader(f).all().samples == im.samples;
    }
    int status = 0;
    waitpid(writer, &status, 0);
    std::exit(right ? 0 : 2);
}

TEST_P(StreamsThatMayWait, AReadInterruptedAfterSomeBytesGoesOn) {
    EXPECT_EXIT(read_while_interrupted_after_some_bytes(GetParam()), testing::ExitedWithCode(0), "");
}

// A write that a signal interrupts, from a handler installed without
// SA_RESTART, goes on: to the layer's own standard output and to a caller's
// pipe and socket, each read slowly by another process, which checks every
// byte, while a timer interrupts the writer every millisecond.
void write_while_interrupted(Kind kind) {
    const Image im = image(2000, 1000, 255, 26);
    const std::string expected = raw(im);
    int ends[2];
    if (!connected_ends(kind == Kind::CallerSocket, ends)) std::exit(4);
    const pid_t reader = fork();
    if (reader == 0) {
        ::close(ends[1]);
        std::string got;
        char buffer[16384];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0; usleep(100)) got.append(buffer, n);
        _exit(got == expected ? 0 : 3);
    }
    ::close(ends[0]);
    FILE* out;
    if (kind == Kind::OwnPipe) {
        start_run("writer", -1, ends[1]);
        out = stdout;
    } else {
        out = fdopen(ends[1], "wb");
    }
    {
        InterruptingTimer every_millisecond(1000, 1000);
        write_image(out, im);
        pm_close(out);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
}

TEST_P(StreamsThatMayWait, AWriteInterruptedByASignalGoesOn) {
    EXPECT_EXIT(write_while_interrupted(GetParam()), testing::ExitedWithCode(0), "");
}

}  // namespace
