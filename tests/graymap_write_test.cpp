// Writing PGM images: the raw encoding of both sample sizes, rows as wide
// as the buffer and wider, every sample checked against maxval, and what the
// writer refuses to write.
#include <sys/stat.h>

#include <cstdlib>

#include "graymap_support.h"

namespace {

// Runs a writer on a nameless temporary file and returns all the bytes it left there, read from
// the start before the file is closed. The rewind matters twice: it moves back to the first byte,
// and C requires a repositioning between output and input on one stream. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
std::string written(void (*write)(FILE*)) {
    FILE* f = std::tmpfile();
    write(f);
    std::rewind(f);
    std::string s = rest_of(f);
    pm_close(f);
    return s;
}

TEST(Writing, RawHeaderAndEightBitRows) {
    const std::string out = written([](FILE* f) {
        // 0x0a, 0x0d and 0x1a are the newline, carriage return and Ctrl-Z bytes, which a
        // text-minded stream might alter; 0 and 255 are the ends of the range.
        const gray row[] = {0x0a, 0x0d, 0x1a, 0, 255};
        pgm_writepgminit(f, 5, 1, 255, 0);
        pgm_writepgmrow(f, row, 5, 255, 0);
    });
    // The length is spelled out because the samples hold a zero byte, at which a plain C string
    // would end: 11 bytes of header and 5 samples make 16.
    EXPECT_EQ(out, std::string("P5\n5 1\n255\n\x0a\x0d\x1a\x00\xff", 16));
}

TEST(Writing, SixteenBitRowsMostSignificantByteFirst) {
    const std::string out = written([](FILE* f) {
        const gray row[] = {258, 65535, 10};
        pgm_writepgminit(f, 3, 1, 65535, 0);
        pgm_writepgmrow(f, row, 3, 65535, 0);
    });
    // 258 is 1 * 256 + 2, hence 01 02, and 10 still takes two bytes, 00 0a. The header's 13 bytes
    // and three samples of two bytes make 19.
    EXPECT_EQ(out, std::string("P5\n3 1\n65535\n\x01\x02\xff\xff\x00\x0a", 19));
}

TEST(Writing, WhatIsWrittenReadsBackTheSame) {
    // 255 and 256 lie on either side of the step from one byte a sample to two; 1 and 65535 are
    // the smallest and largest maxval a header may have.
    for (gray maxval : {1u, 255u, 256u, 65535u}) {
        FILE* f = std::tmpfile();
        const gray row[] = {0, maxval / 3, maxval / 2, maxval};
        pgm_writepgminit(f, 4, 2, maxval, 0);
        pgm_writepgmrow(f, row, 4, maxval, 0);
        pgm_writepgmrow(f, row, 4, maxval, 0);
        std::rewind(f);
        const Image im = read_image(f);
        EXPECT_EQ(im.maxval, maxval);
        EXPECT_EQ(im.samples, std::vector<gray>({row[0], row[1], row[2], row[3], row[0], row[1], row[2], row[3]}));
        pm_close(f);
    }
}

// Rows longer than the layer's buffer pass in pieces; no sample may be
// lost, doubled or moved at the seams.
TEST(Writing, RowsWiderThanOneBufferReadBackTheSame) {
    for (gray maxval : {200u, 255u, 1000u, 65535u}) {
        const int cols = 150001;
        std::vector<gray> row(cols);
        // 7919 is a prime that divides none of the four values of maxval + 1, so the row runs
        // through every value from 0 to maxval before it repeats, and a shift shorter than that
        // changes what is read. The largest product, 150000 * 7919, still fits in 32 unsigned
        // bits.
        for (int x = 0; x < cols; ++x) row[x] = static_cast<gray>((x * 7919u) % (maxval + 1));
        FILE* f = std::tmpfile();
        pgm_writepgminit(f, cols, 2, maxval, 0);
        pgm_writepgmrow(f, row.data(), cols, maxval, 0);
        pgm_writepgmrow(f, row.data(), cols, maxval, 0);
        std::rewind(f);
        const Image im = read_image(f);
        EXPECT_EQ(std::vector<gray>(im.samples.begin(), im.samples.begin() + cols), row) << maxval;
        // The second row is compared on its own, so a first row that ended a sample short or long
        // shows up here as well.
        EXPECT_EQ(std::vector<gray>(im.samples.begin() + cols, im.samples.end()), row) << maxval;
        pm_close(f);
    }
}

// Rows of every width up to a few vector lengths, in both sample sizes:
// the vector conversions and their tails.
TEST(Writing, RowsOfEveryShortWidthReadBackTheSame) {
    for (gray maxval : {200u, 255u, 1000u, 65535u})
        for (int cols = 1; cols <= 70; ++cols) {
            std::vector<gray> row(cols);
            // Adding the width starts each width at another value: at maxval 255, width 2 gives 2
            // and 57, width 3 begins with 3.
            for (int x = 0; x < cols; ++x) row[x] = static_cast<gray>((x * 40503u + cols) % (maxval + 1));
            FILE* f = std::tmpfile();
            pgm_writepgminit(f, cols, 1, maxval, 0);
            pgm_writepgmrow(f, row.data(), cols, maxval, 0);
            std::rewind(f);
            EXPECT_EQ(read_image(f).samples, row) << "maxval " << maxval << ", width " << cols;
            pm_close(f);
        }
}

// The writer's check over whole vectors and their tails, at maxvals of
// whole bytes and between them: a row whose samples' bits together exceed
// maxval is still written when each sample is within it (128 and 100 at
// maxval 200), and a sample above maxval is named wherever it lies.
void write_row_with_sample(gray maxval, int cols, int at, gray value) {
    std::vector<gray> row(cols);
    // The two values alternate so that their bits together pass maxval at 200 and 1000: 128 | 100
    // is 228, and 528 | 500 is 1012. Each alone stays within maxval at all four maxvals used.
    for (int x = 0; x < cols; ++x) row[x] = x % 2 == 0 ? maxval / 2 + 28 : maxval / 2;
    row[at] = value;
    FILE* f = std::tmpfile();
    pgm_writepgminit(f, cols, 1, maxval, 0);
    pgm_writepgmrow(f, row.data(), cols, maxval, 0);
    std::rewind(f);
    const Image im = read_image(f);
    // Never returns, as it is meant for the child process of EXPECT_EXIT. Status 2 marks a row
    // that came back changed, keeping it apart from status 1, with which the writer refuses.
    std::exit(im.samples == row ? 0 : 2);
}

TEST(Writing, EverySampleIsCheckedAgainstMaxval) {
    for (gray maxval : {200u, 255u, 1000u, 65535u})
        for (int cols : {5, 100}) {
            SCOPED_TRACE("maxval " + std::to_string(maxval) + ", width " + std::to_string(cols));
            EXPECT_EXIT(write_row_with_sample(maxval, cols, cols - 2, maxval), testing::ExitedWithCode(0), "");
            // One above maxval is the closest miss, and at 255 and 65535 it is also a value whose
            // kept bytes would be zero if it were narrowed before the check. The index counts from
            // 0 and the message from 1, so index cols - 2 is column cols - 1.
            EXPECT_EXIT(write_row_with_sample(maxval, cols, cols - 2, maxval + 1), testing::ExitedWithCode(1),
                        "row 1, column " + std::to_string(cols - 1) + ": sample " + std::to_string(maxval + 1) +
                            " is above maxval " + std::to_string(maxval));
            // With only its top bit set, this sample would be negative in a signed 32-bit
            // comparison and pass as below maxval.
            EXPECT_EXIT(write_row_with_sample(maxval, cols, 1, 1u << 31), testing::ExitedWithCode(1),
                        "row 1, column 2: sample 2147483648 is above");
        }
}

// The writer checks what it is given: a bad header writes nothing, a bad
// row nothing of itself, and the message names the stream, the row and the
// column.
struct BadWrite {
    // Serves as both the file's name and the test's name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    void (*write)(FILE*);
    int rows_out;  // rows of 1 2 3 that stay written after the header; -1: not even the header
    // A regular expression for all that follows the stream's name, so literal parentheses need a
    // backslash.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadWrite; without it a failure would show the struct's raw bytes.
void PrintTo(const BadWrite& c, std::ostream* os) { *os << c.name; }

// At namespace scope, so that the lambdas below can use it without a capture.
const gray good_row[] = {1, 2, 3};

class WritingRows : public testing::TestWithParam<BadWrite> {};

TEST_P(WritingRows, RefusesWhatItCannotWriteExactly) {
    const BadWrite& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.file(c.name);
    // The write runs in a child process. If nothing is refused, the child ends with status 0 and
    // the expectation fails; the parent then reads what the child left in the file.
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(path.c_str(), "wb");
            c.write(f);
            std::exit(0);
        },
        testing::ExitedWithCode(1), std::string("^graymap: stream: ") + c.message + "\n$");
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    // An int keeps a byte of 255 distinct from EOF.
    for (int ch; (ch = std::getc(f)) != EOF;) out += static_cast<char>(ch);
    std::fclose(f);
    // Each case that keeps its header must therefore begin with a 3 by 2 image of maxval 255.
    std::string expected = c.rows_out < 0 ? "" : "P5\n3 2\n255\n";
    for (int r = 0; r < c.rows_out; ++r) expected += "\1\2\3";
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, WritingRows,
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
                    BadWrite{"no_columns",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 0, 255, 0);
                             },
                             0, "row 1 written 0 samples wide, not the header's 3"},
                    BadWrite{"narrower_row",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 3, 255, 0);
                                 pgm_writepgmrow(f, good_row, 2, 255, 0);
                             },
                             1, "row 2 written 2 samples wide, not the header's 3"},
                    BadWrite{"wider_row",
                             [](FILE* f) {
                                 // Four real samples, so the width passed matches the array and
                                 // only disagrees with the header.
                                 const gray wide_row[] = {1, 2, 3, 4};
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, wide_row, 4, 255, 0);
                             },
                             0, "row 1 written 4 samples wide, not the header's 3"},
                    BadWrite{"other_maxval",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 // A maxval of 1000 would turn the samples into two bytes each
                                 // under a header that promises one.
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
                             2, "row 3 of an image of 2 written past its last row"},
                    BadWrite{"header_after_an_unfinished_image",
                             [](FILE* f) {
                                 pgm_writepgminit(f, 3, 2, 255, 0);
                                 pgm_writepgmrow(f, good_row, 3, 255, 0);
                                 // This header is valid in itself, so the missing second row is
                                 // the only ground for refusal.
                                 pgm_writepgminit(f, 3, 1, 255, 0);
                             },
                             1, "cannot write a PGM header: the image before it has 1 of its 2 rows"}),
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
    // Exactly the header's 17 bytes. Had the row been checked piece by piece, the pieces before
    // the last sample would have added to the size.
    EXPECT_EQ(info.st_size, static_cast<off_t>(std::strlen("P5\n400000 1\n1000\n")));
}

// On Linux, /dev/full opens normally and fails each write for lack of space. These 14 bytes may
// sit in a buffer until the close, so pm_close belongs to what is tested; status 0 would mean the
// failure went unnoticed.
void write_image_to_full_device() {
    FILE* f = std::fopen("/dev/full", "wb");
    const gray row[] = {1, 2, 3};
    pgm_writepgminit(f, 3, 1, 255, 0);
    pgm_writepgmrow(f, row, 3, 255, 0);
    pm_close(f);
    std::exit(0);
}

TEST(Writing, AFullDeviceEndsTheRun) {
    EXPECT_EXIT(write_image_to_full_device(), testing::ExitedWithCode(1), "No space left on device");
}

}  // namespace
