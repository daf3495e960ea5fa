// The layer used as a library by a program other than edgeboost: many
// streams at once, several images in one stream, a caller reading around
// the layer, output held to the end of the process, and a writer that
// checks what it is given. Each read scenario runs on every kind of stream
// it applies to: the layer's own file and pipe (opened by pm_openr), and a
// caller's file, memory stream and pipe.
#include "graymap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    std::string s = "P5\n" + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n" +
                    std::to_string(im.maxval) + "\n";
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

std::string temp_path(const std::string& name) { return testing::TempDir() + "graymap-library-" + name; }

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

enum class Kind { OwnFile, OwnPipe, CallerFile, CallerMemory, CallerPipe };

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::OwnFile: return "OwnFile";
        case Kind::OwnPipe: return "OwnPipe";
        case Kind::CallerFile: return "CallerFile";
        case Kind::CallerMemory: return "CallerMemory";
        case Kind::CallerPipe: return "CallerPipe";
    }
    return "";
}

// Streams of a kind that read back the given bytes; a pipe's writer runs on
// a thread of its own, so that bytes larger than the pipe flow too.
class Sources {
  public:
    explicit Sources(Kind kind) : kind_(kind) {}
    ~Sources() {
        for (std::thread& t : writers_) t.join();
        for (const std::string& path : paths_) std::remove(path.c_str());
    }

    FILE* open(const std::string& bytes) {
        const std::string path = temp_path(std::to_string(getpid()) + "-" + std::to_string(paths_.size()));
        // A run that ended early, in a test's child, may have left a file or
        // a pipe of the same name.
        std::remove(path.c_str());
        switch (kind_) {
            case Kind::OwnFile:
                write_file(path, bytes);
                paths_.push_back(path);
                return pm_openr(path.c_str());
            case Kind::OwnPipe: {
                mkfifo(path.c_str(), 0600);
                paths_.push_back(path);
                writers_.emplace_back([path, bytes] {
                    const int fd = ::open(path.c_str(), O_WRONLY);
                    write_all(fd, bytes);
                });
                return pm_openr(path.c_str());
            }
            case Kind::CallerFile: {
                FILE* f = std::tmpfile();
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::rewind(f);
                return f;
            }
            case Kind::CallerMemory: {
                memory_.push_back(std::make_unique<std::string>(bytes));
                return fmemopen(&(*memory_.back())[0], bytes.size(), "rb");
            }
            case Kind::CallerPipe: {
                int ends[2];
                if (pipe(ends) != 0) return nullptr;
                writers_.emplace_back([fd = ends[1], bytes] { write_all(fd, bytes); });
                return fdopen(ends[0], "rb");
            }
        }
        return nullptr;
    }

  private:
    static void write_all(int fd, const std::string& bytes) {
        for (std::size_t from = 0; from < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + from, bytes.size() - from);
            if (n <= 0) break;
            from += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    Kind kind_;
    std::vector<std::thread> writers_;
    std::vector<std::string> paths_;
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

void read_cut_file_beside_another(Kind kind) {
    Sources sources(kind);
    FILE* whole = sources.open(raw(image(4, 4, 255, 7)));
    // The name is copied: the string it came from is long gone when the
    // message names it.
    const std::string path = temp_path(std::to_string(getpid()) + "-a_cut.pgm");
    std::remove(path.c_str());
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
    EXPECT_EXIT(read_cut_file_beside_another(GetParam()), testing::ExitedWithCode(1),
                "^graymap: .*a_cut\\.pgm: input ends in row 2 of 3\n$");
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryKind,
                         testing::Values(Kind::OwnFile, Kind::OwnPipe, Kind::CallerFile, Kind::CallerMemory,
                                         Kind::CallerPipe),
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
    if (GetParam() != Kind::CallerPipe) {
        EXPECT_EQ(std::ftell(f), 11);
    }
    std::string read(raster.size(), '\0');
    ASSERT_EQ(std::fread(&read[0], 1, read.size(), f), read.size());
    EXPECT_EQ(read, raster);
    expect_same(reader.all(), second);
    EXPECT_EQ(std::getc(f), '!');
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Streams, CallersKinds, testing::Values(Kind::CallerFile, Kind::CallerMemory, Kind::CallerPipe),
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
    void SetUp() override { path_ = temp_path(std::to_string(getpid()) + "-stdout"); }
    void TearDown() override { std::remove(path_.c_str()); }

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
    const std::string path = temp_path(std::to_string(getpid()) + "-" + c.name);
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
    std::remove(path.c_str());
    std::string expected = c.rows_out < 0 ? "" : "P5\n3 2\n255\n";
    for (int r = 0; r < c.rows_out; ++r) expected += "\1\2\3";
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Writing,
    testing::Values(
        BadWrite{"sample_above_maxval",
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
        BadWrite{"row_past_the_last",
                 [](FILE* f) {
                     pgm_writepgminit(f, 3, 2, 255, 0);
                     for (int r = 0; r < 3; ++r) pgm_writepgmrow(f, good_row, 3, 255, 0);
                 },
                 2, "row 3 of an image of 2 written past its last row"}),
    [](const testing::TestParamInfo<BadWrite>& info) { return info.param.name; });

// A row wider than the output buffer is checked before any of it goes out.
TEST(Writing, AWideRowWithASampleAboveMaxvalAtItsEndWritesNothingOfIt) {
    const std::string path = temp_path(std::to_string(getpid()) + "-wide");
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
    std::remove(path.c_str());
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

}  // namespace
