// The layer used as a library by a program other than edgeboost: many
// streams at once, several images in one stream, a caller reading around
// the layer, output held to the end of the process, and a writer that
// checks what it is given. Each read scenario runs on every kind of stream
// it applies to: the layer's own file and pipe (opened by pm_openr), and a
// caller's file, memory stream and pipe.
#include "graymap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace {

struct Image {
    int cols = 0, rows = 0;
    gray maxval = 0;
    std::vector<gray> samples;
};

Image image(int cols, int rows, gray maxval, unsigned seed) {
    Image im{cols, rows, maxval, {}};
    for (int i = 0; i < cols * rows; ++i) im.samples.push_back(static_cast<gray>((i * 40503u + seed) % (maxval + 1)));
    return im;
}

std::string raw(const Image& im) {
    std::string s =
        "P5\n" + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n" + std::to_string(im.maxval) + "\n";
    for (gray v : im.samples) {
        if (im.maxval > 255) s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 255);
    }
    return s;
}

std::string plain(const Image& im) {
    std::string s = "P2\n# plain\n" + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n" +
                    std::to_string(im.maxval) + "\n";
    for (std::size_t i = 0; i < im.samples.size(); ++i)
        s += std::to_string(im.samples[i]) + ((i + 1) % im.cols == 0 ? "\n" : " ");
    return s;
}

// Reads one image's header, then its rows.
struct Reader {
    explicit Reader(FILE* f) : stream(f) {}
    FILE* stream;
    Image im;
    int format = 0, next_row = 0;

    void header() {
        pgm_readpgminit(stream, &im.cols, &im.rows, &im.maxval, &format);
        im.samples.assign(static_cast<std::size_t>(im.cols) * im.rows, 0);
        next_row = 0;
    }
    void row() {
        pgm_readpgmrow(stream, &im.samples[static_cast<std::size_t>(next_row) * im.cols], im.cols, im.maxval, format);
        ++next_row;
    }
    Image all() {
        header();
        while (next_row < im.rows) row();
        return im;
    }
};

void expect_same(const Image& got, const Image& expected) {
    EXPECT_EQ(got.cols, expected.cols);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.maxval, expected.maxval);
    EXPECT_TRUE(got.samples == expected.samples) << "the samples differ";
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

enum class Kind { OwnFile, OwnPipe, CallerFile, CallerMemory, CallerPipe, CallerSocket };

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::OwnFile: return "OwnFile";
        case Kind::OwnPipe: return "OwnPipe";
        case Kind::CallerFile: return "CallerFile";
        case Kind::CallerMemory: return "CallerMemory";
        case Kind::CallerPipe: return "CallerPipe";
        case Kind::CallerSocket: return "CallerSocket";
    }
    return "";
}

bool may_wait(Kind kind) { return kind == Kind::OwnPipe || kind == Kind::CallerPipe || kind == Kind::CallerSocket; }

void write_all(int fd, const std::string& bytes) {
    for (std::size_t from = 0; from < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + from, bytes.size() - from);
        if (n <= 0) break;
        from += static_cast<std::size_t>(n);
    }
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// Streams of a kind that read back the given bytes, their files in a folder
// of the test's own, which goes with the test (a test's child may leave
// files there that the parent then removes). A pipe's or socket's writer
// runs on a thread of its own, so that bytes larger than the pipe flow too;
// the layer opens its own pipe by the name of a descriptor the test keeps,
// through which the next reader reads what the layer left.
class Sources {
  public:
    explicit Sources(Kind kind) : kind_(kind) {}
    ~Sources() {
        for (std::thread& t : writers_) t.join();
        for (const Opened& opened : opened_)
            if (opened.kept >= 0) ::close(opened.kept);
    }

    FILE* open(const std::string& bytes) {
        Opened opened;
        switch (kind_) {
            case Kind::OwnFile:
                opened.path = folder_.path() + "/" + std::to_string(opened_.size()) + ".pgm";
                write_file(opened.path, bytes);
                opened.stream = pm_openr(opened.path.c_str());
                break;
            case Kind::OwnPipe: {
                int ends[2];
                if (pipe(ends) != 0) return nullptr;
                writers_.emplace_back([fd = ends[1], bytes] {
                    write_all(fd, bytes);
                    ::close(fd);
                });
                opened.kept = ends[0];
                opened.stream = pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str());
                break;
            }
            case Kind::CallerFile:
                opened.stream = std::tmpfile();
                std::fwrite(bytes.data(), 1, bytes.size(), opened.stream);
                std::rewind(opened.stream);
                break;
            case Kind::CallerMemory:
                memory_.push_back(std::make_unique<std::string>(bytes));
                opened.stream = fmemopen(&(*memory_.back())[0], bytes.size(), "rb");
                break;
            case Kind::CallerPipe:
            case Kind::CallerSocket: {
                int ends[2];
                if ((kind_ == Kind::CallerPipe ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends)) != 0)
                    return nullptr;
                writers_.emplace_back([fd = ends[1], bytes] {
                    write_all(fd, bytes);
                    ::close(fd);
                });
                opened.stream = fdopen(ends[0], "rb");
                break;
            }
        }
        opened_.push_back(opened);
        return opened.stream;
    }

    // What the next reader of the stream gets, once the layer is done with
    // it: a caller reading on, or another reader of the file or the pipe.
    std::string rest(FILE* stream) {
        for (const Opened& opened : opened_) {
            if (opened.stream != stream) continue;
            if (opened.kept >= 0) return read_all(opened.kept);
            if (!opened.path.empty()) {
                const int fd = ::open(opened.path.c_str(), O_RDONLY);
                lseek(fd, lseek(fileno(stream), 0, SEEK_CUR), SEEK_SET);
                std::string bytes = read_all(fd);
                ::close(fd);
                return bytes;
            }
            std::string bytes;
            for (int c; (c = std::getc(stream)) != EOF;) bytes += static_cast<char>(c);
            return bytes;
        }
        return "";
    }

    const std::string& folder() const { return folder_.path(); }

  private:
    struct Opened {
        FILE* stream = nullptr;
        std::string path;
        int kept = -1;
    };
    Kind kind_;
    TempFolder folder_;
    std::vector<std::thread> writers_;
    std::vector<Opened> opened_;
    std::vector<std::unique_ptr<std::string>> memory_;
};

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

INSTANTIATE_TEST_SUITE_P(Streams, EveryKind,
                         testing::Values(Kind::OwnFile, Kind::OwnPipe, Kind::CallerFile, Kind::CallerMemory,
                                         Kind::CallerPipe, Kind::CallerSocket),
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
    if (!may_wait(GetParam())) {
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
                         testing::Values(Kind::CallerFile, Kind::CallerMemory, Kind::CallerPipe, Kind::CallerSocket),
                         [](const testing::TestParamInfo<Kind>& info) { return kind_name(info.param); });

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
    dup2(descriptor, 0);
    int argc = 1;
    char name[] = "two-images", *argv[] = {name, nullptr};
    pgm_init(&argc, argv);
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
    void take_standard_output() {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        ::close(fd);
        int argc = 1;
        char name[] = "writer", *argv[] = {name, nullptr};
        pgm_init(&argc, argv);
    }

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

void write_image(FILE* out, const Image& im) {
    pgm_writepgminit(out, im.cols, im.rows, im.maxval, 0);
    for (int r = 0; r < im.rows; ++r)
        pgm_writepgmrow(out, &im.samples[static_cast<std::size_t>(r) * im.cols], im.cols, im.maxval, 0);
}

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

void write_held_image_to_a_full_device() {
    const int fd = ::open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    int argc = 1;
    char name[] = "writer", *argv[] = {name, nullptr};
    pgm_init(&argc, argv);
    write_image(stdout, image(3, 3, 255, 17));
    std::exit(0);
}

TEST(StandardOutputAtExit, AFailingWriteThereEndsWithItsMessageAndStatus1) {
    EXPECT_EXIT(write_held_image_to_a_full_device(), testing::ExitedWithCode(1),
                "^writer: error writing standard output: No space left on device\n$");
}

// The writer checks what it is given: a bad header writes nothing, a bad
// row nothing of itself, and the message names the stream, the row and the
// column.
struct BadWrite {
    const char* name;
    void (*write)(FILE*);
    int rows_out;  // rows of 1 2 3 that stay written after the header; -1: not even the header
    const char* message;
};

void PrintTo(const BadWrite& c, std::ostream* os) { *os << c.name; }

const gray good_row[] = {1, 2, 3};

class Writing : public testing::TestWithParam<BadWrite> {};

TEST_P(Writing, RefusesWhatItCannotWriteExactly) {
    const BadWrite& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.file(c.name);
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(path.c_str(), "wb");
            c.write(f);
            std::exit(0);
        },
        testing::ExitedWithCode(1), std::string("^graymap: stream: ") + c.message + "\n$");
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    for (int ch; (ch = std::getc(f)) != EOF;) out += static_cast<char>(ch);
    std::fclose(f);
    std::string expected = c.rows_out < 0 ? "" : "P5\n3 2\n255\n";
    for (int r = 0; r < c.rows_out; ++r) expected += "\1\2\3";
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Writing,
    testing::Values(BadWrite{"sample_above_maxval",
                             [](FILE* f) {
                                 const gray row[] = {1, 300, 3};
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 3, 255, 0);
                                 pgm_writepgmrow(f, row, 3, 255, 0);
                             },
                             1, "row 2, column 2: sample 300 is above maxval 255, so the row is not written"},
                    BadWrite{"width_zero", [](FILE* f) { pgm_writepgminit(f, 0, 2, 255, 0); }, -1,
                             "cannot write a PGM header of width 0 \\(1 to 2147483647\\)"},
                    BadWrite{"height_negative", [](FILE* f) { pgm_writepgminit(f, 3, -5, 255, 0); }, -1,
                             "cannot write a PGM header of height -5 \\(1 to 2147483647\\)"},
                    BadWrite{"maxval_zero", [](FILE* f) { pgm_writepgminit(f, 3, 2, 0, 0); }, -1,
                             "cannot write a PGM header of maxval 0 \\(1 to 65535\\)"},
                    BadWrite{"maxval_too_large", [](FILE* f) { pgm_writepgminit(f, 3, 2, 65536, 0); }, -1,
                             "cannot write a PGM header of maxval 65536 \\(1 to 65535\\)"},
                    BadWrite{"negative_columns",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, -1, 255, 0);
                             },
                             0, "row 1 written -1 samples wide, not the header's 3"},
                    BadWrite{"other_maxval",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 3, 1000, 0);
                             },
                             0, "row 1 written with maxval 1000, not the header's 255"},
                    BadWrite{"row_before_header", [](FILE* f) { pgm_writepgmrow(f, good_row, 3, 255, 0); }, -1,
                             "row 1 written before the image's header"},
                    BadWrite{"plain_header", [](FILE* f) { pgm_writepgminit(f, 3, 2, 255, 1); }, -1,
                             "plain PGM output is not supported"},
                    BadWrite{"plain_row",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 3, 255, 1);
                             },
                             0, "plain PGM output is not supported"},
                    BadWrite{"row_past_the_last",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 for (int r = 0; r < 3; ++r) pgm_writepgmrow(f, good_row, 3, 255, 0);
                             },
                             2, "row 3 of an image of 2 written past its last row"}),
    [](const testing::TestParamInfo<BadWrite>& info) { return info.param.name; });

// A row wider than the output buffer is checked before any of it goes out.
TEST(Writing, AWideRowWithASampleAboveMaxvalAtItsEndWritesNothingOfIt) {
    const TempFolder folder;
    const std::string path = folder.file("wide");
    const int cols = 400000;
    EXPECT_EXIT(
        {
            std::vector<gray> row(cols, 1000);
            row[cols - 1] = 1001;
            FILE* f = std::fopen(path.c_str(), "wb");
            pgm_writepgminit(f, cols, 1, 1000, 0);
            pgm_writepgmrow(f, row.data(), cols, 1000, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "row 1, column 400000: sample 1001 is above maxval 1000");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(std::strlen("P5\n400000 1\n1000\n")));
}

// A program that says nothing of itself gets no --version or --help of
// edgeboost's: both stay its arguments, and nothing is printed.
void init_other_program_with(const char* request) {
    int argc = 2;
    char name[] = "/usr/bin/other", *argv[] = {name, const_cast<char*>(request), nullptr};
    pgm_init(&argc, argv);
    if (argc != 2 || std::strcmp(argv[1], request) != 0) std::exit(3);
    pm_usage("[file]");
}

TEST(Init, AnotherProgramKeepsVersionAndHelpAsArguments) {
    for (const char* request : {"--version", "--help"})
        EXPECT_EXIT(init_other_program_with(request), testing::ExitedWithCode(1), "^usage: other \\[file\\]\n$");
}

// A program that says what it is, handed to the library before pgm_init,
// as a shared library can take it, gets both answered, on standard output
// with status 0; before pgm_init, messages name it by its own name.
const pm_about OTHER_ABOUT = {"other", "2.5", "[file]", "Does other things.\n"};

void init_program_that_says_what_it_is(const char* request, const char* output) {
    pm_set_about(&OTHER_ABOUT);
    if (std::freopen(output, "wb", stdout) == nullptr) std::exit(3);
    int argc = 2;
    char name[] = "/usr/bin/other-tool", *argv[] = {name, const_cast<char*>(request), nullptr};
    pgm_init(&argc, argv);
    std::exit(4);
}

TEST(Init, AProgramThatSaysWhatItIsHasVersionAndHelpAnswered) {
    TempFolder folder;
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {{"--version", "other 2.5\n"}, {"--help", "usage: other-tool [file]\nDoes other things.\n"}};
    for (const auto& c : cases) {
        const std::string output = folder.file("answer");
        EXPECT_EXIT(init_program_that_says_what_it_is(c.request, output.c_str()), testing::ExitedWithCode(0), "^$")
            << c.request;
        FILE* f = std::fopen(output.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char answer[200] = {};
        std::fread(answer, 1, sizeof answer - 1, f);
        std::fclose(f);
        EXPECT_STREQ(answer, c.answer) << c.request;
    }
}

void fail_before_init() {
    pm_set_about(&OTHER_ABOUT);
    pm_error("a failure");
}

TEST(Init, BeforeItMessagesNameTheProgramAsItSaysItIs) {
    EXPECT_EXIT(fail_before_init(), testing::ExitedWithCode(1), "^other: a failure\n$");
}

void init_then_change_the_name() {
    int argc = 1;
    char name[] = "/usr/bin/first-name", *argv[] = {name, nullptr};
    pgm_init(&argc, argv);
    // As a program that sets its process title does.
    std::strcpy(name, "/usr/bin/other-name");
    pm_error("a failure");
}

TEST(Init, TheProgramsNameIsCopied) {
    EXPECT_EXIT(init_then_change_the_name(), testing::ExitedWithCode(1), "^first-name: a failure\n$");
}

// The reader refuses a row it cannot read as its image's: nothing is read
// of it, and the message names the stream and the row, counted from 1.
struct BadRead {
    const char* name;
    void (*read)(FILE*);
    const char* message;
};

void PrintTo(const BadRead& c, std::ostream* os) { *os << c.name; }

class ReadingRows : public testing::TestWithParam<BadRead> {};

TEST_P(ReadingRows, RefusesARowThatIsNotItsImages) {
    const BadRead& c = GetParam();
    const std::string bytes = raw(image(3, 2, 255, 24));
    EXPECT_EXIT(
        {
            FILE* f = std::tmpfile();
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::rewind(f);
            c.read(f);
            std::exit(0);
        },
        testing::ExitedWithCode(1), std::string("^graymap: stream: ") + c.message + "\n$");
}

// Reads the header, then one row with the given width, maxval and format
// code changed by the given amounts.
void read_row_changed(FILE* f, int more_cols, gray more_maxval, int other_format) {
    int cols, rows, format;
    gray maxval;
    pgm_readpgminit(f, &cols, &rows, &maxval, &format);
    gray row[8];
    pgm_readpgmrow(f, row, cols + more_cols, maxval + more_maxval, format + other_format);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ReadingRows,
    testing::Values(BadRead{"row_before_header",
                            [](FILE* f) {
                                gray row[3];
                                pgm_readpgmrow(f, row, 3, 255, ('P' << 8) | '5');
                            },
                            "row 1 read before the image's header"},
                    BadRead{"other_width", [](FILE* f) { read_row_changed(f, 1, 0, 0); },
                            "row 1 read with a width, maxval or format code other than its header's"},
                    BadRead{"other_maxval", [](FILE* f) { read_row_changed(f, 0, 1, 0); },
                            "row 1 read with a width, maxval or format code other than its header's"},
                    BadRead{"other_format", [](FILE* f) { read_row_changed(f, 0, 0, -3); },
                            "row 1 read with a width, maxval or format code other than its header's"},
                    BadRead{"row_past_the_last",
                            [](FILE* f) {
                                int cols, rows, format;
                                gray maxval, row[3];
                                pgm_readpgminit(f, &cols, &rows, &maxval, &format);
                                for (int r = 0; r < 3; ++r) pgm_readpgmrow(f, row, cols, maxval, format);
                            },
                            "row 3 of an image of 2 read past its last row"}),
    [](const testing::TestParamInfo<BadRead>& info) { return info.param.name; });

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
    if ((kind == Kind::CallerSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends)) != 0) std::exit(4);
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

void on_alarm(int) {}

// A read that a signal interrupts while it waits, from a handler installed
// without SA_RESTART, is made again rather than taken for a read error. The
// image comes from another process, so that the signal, sent to this one,
// finds no other thread to interrupt.
TEST_P(StreamsThatMayWait, AReadInterruptedByASignalIsMadeAgain) {
    int ends[2];
    ASSERT_EQ(GetParam() == Kind::CallerSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        usleep(300000);
        const char image[] = "P5 2 1 255\n\x01\x02";
        _exit(::write(ends[1], image, sizeof image - 1) == static_cast<ssize_t>(sizeof image - 1) ? 0 : 1);
    }
    ::close(ends[1]);
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    FILE* f =
        GetParam() == Kind::OwnPipe ? pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str()) : fdopen(ends[0], "rb");
    itimerval once{};
    once.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &once, nullptr);
    const Image im = Reader(f).all();
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(im.samples, std::vector<gray>({1, 2}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pm_close(f);
    if (GetParam() == Kind::OwnPipe) ::close(ends[0]);
    signal(SIGALRM, SIG_DFL);
}

// A write that a signal interrupts, from a handler installed without
// SA_RESTART, goes on: to the layer's own standard output and to a caller's
// pipe and socket, each read slowly by another process, which checks every
// byte, while a timer interrupts the writer every millisecond.
void write_while_interrupted(Kind kind) {
    const Image im = image(2000, 1000, 255, 26);
    const std::string expected = raw(im);
    int ends[2];
    if ((kind == Kind::CallerSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends)) != 0) std::exit(4);
    const pid_t reader = fork();
    if (reader == 0) {
        ::close(ends[1]);
        std::string got;
        char buffer[16384];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0; usleep(100)) got.append(buffer, n);
        _exit(got == expected ? 0 : 3);
    }
    ::close(ends[0]);
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    FILE* out;
    if (kind == Kind::OwnPipe) {
        dup2(ends[1], 1);
        ::close(ends[1]);
        int argc = 1;
        char name[] = "writer", *argv[] = {name, nullptr};
        pgm_init(&argc, argv);
        out = stdout;
    } else {
        out = fdopen(ends[1], "wb");
    }
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_millisecond, nullptr);
    write_image(out, im);
    pm_close(out);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    int status = 0;
    waitpid(reader, &status, 0);
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
}

TEST_P(StreamsThatMayWait, AWriteInterruptedByASignalGoesOn) {
    EXPECT_EXIT(write_while_interrupted(GetParam()), testing::ExitedWithCode(0), "");
}

}  // namespace
