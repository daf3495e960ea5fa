// The PGM layer as the tool uses it: reading every encoding and refusing
// what is not PGM, writing, the plain reader's fast path, the buffers' ends,
// opening files and allocating rows.
#include "graymap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "forms.h"
#include "plain_samples.h"
#include "stream.h"
#include "temp_folder.h"

namespace {

// A stream that reads back the given bytes.
FILE* stream_of(const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string rest_of(FILE* f) {
    std::string s;
    for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

struct Image {
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    std::vector<gray> samples;
};

Image read_image(FILE* f) {
    Image im;
    pgm_readpgminit(f, &im.cols, &im.rows, &im.maxval, &im.format);
    im.samples.resize(static_cast<std::size_t>(im.cols) * im.rows);
    for (int r = 0; r < im.rows; ++r) pgm_readpgmrow(f, &im.samples[r * im.cols], im.cols, im.maxval, im.format);
    return im;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    int cols, rows;
    gray maxval;
    std::vector<gray> samples;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reading : public testing::TestWithParam<ReadCase> {};

// Each image is followed by a second one that must be left unread.
TEST_P(Reading, GivesTheSamplesAndStopsAtTheImageEnd) {
    const ReadCase& c = GetParam();
    FILE* f = stream_of(c.bytes + "P5 1 1 255\n!");
    const Image im = read_image(f);
    EXPECT_EQ(im.cols, c.cols);
    EXPECT_EQ(im.rows, c.rows);
    EXPECT_EQ(im.maxval, c.maxval);
    EXPECT_EQ(im.samples, c.samples);
    EXPECT_EQ(rest_of(f), "P5 1 1 255\n!");
    pm_close(f);
}

const std::string raw_bytes("\x0a\x0d\x1a\x00\xff\x20", 6);

INSTANTIATE_TEST_SUITE_P(
    Images, Reading,
    testing::Values(
        ReadCase{"raw", "P5\n3 2\n255\n" + raw_bytes, 3, 2, 255, {0x0a, 0x0d, 0x1a, 0, 255, 0x20}},
        ReadCase{"raw_blank_separated", "P5 3 2 255 " + raw_bytes, 3, 2, 255, {0x0a, 0x0d, 0x1a, 0, 255, 0x20}},
        // The one white-space byte after maxval ends the header even when
        // the raster begins with white space.
        ReadCase{"raw_raster_starts_with_white_space", std::string("P5\n2 1\n255\n\n\r"), 2, 1, 255, {10, 13}},
        ReadCase{"raw_comments_everywhere",
                 "P5#c1\n3#c2\r2 # c3\n\t255#c4\n" + raw_bytes,
                 3,
                 2,
                 255,
                 {0x0a, 0x0d, 0x1a, 0, 255, 0x20}},
        ReadCase{"raw_16_bit", std::string("P5 2 1 65535\n\x01\x02\xff\xfe", 17), 2, 1, 65535, {258, 65534}},
        ReadCase{"raw_16_bit_lowest", std::string("P5 1 2 256\n\x01\x00\x00\x0a", 15), 1, 2, 256, {256, 10}},
        ReadCase{"raw_small_maxval", std::string("P5 2 1 1\n\x01\x00", 11), 2, 1, 1, {1, 0}},
        ReadCase{"plain",
                 "P2\n# a comment\n4 3\n255\n10 10 10 10\n10 50 10 10\n10 10 10 10",
                 4,
                 3,
                 255,
                 {10, 10, 10, 10, 10, 50, 10, 10, 10, 10, 10, 10}},
        ReadCase{"plain_free_line_breaks", "P2 2 2 65535 0\n\n 65535\t007\r\n1", 2, 2, 65535, {0, 65535, 7, 1}},
        ReadCase{"plain_leading_zeros", "P2 1 1 00009 0000000000000000009", 1, 1, 9, {9}},
        // The vertical tab and form feed are white space, in the header and
        // between samples.
        ReadCase{"plain_vertical_tabs", "P2\v3\f1\v255\v\v7\f8\v9\n", 3, 1, 255, {7, 8, 9}},
        ReadCase{"raw_vertical_tab", "P5\v2\v1\v255\v\v\f", 2, 1, 255, {11, 12}},
        // Comments in the raster are white space, as in the header.
        ReadCase{"plain_comments_in_raster", "P2 3 2 4\n0 2 4 # row end\n# a line\n1 3 4", 3, 2, 4, {0, 2, 4, 1, 3, 4}},
        ReadCase{"plain_comment_ends_a_sample", "P2 2 1 255 12#x\r34", 2, 1, 255, {12, 34}},
        // The line end after the last sample belongs to the image.
        ReadCase{"plain_ends_in_line_end", "P2 2 1 255\n1 2\n", 2, 1, 255, {1, 2}},
        ReadCase{"plain_ends_in_cr_lf", "P2 2 1 255\r\n1 2\r\n", 2, 1, 255, {1, 2}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct BadInput {
    const char* name;
    std::string bytes;
    const char* message;  // a fragment of what standard error says
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Rejecting : public testing::TestWithParam<BadInput> {};

TEST_P(Rejecting, EndsTheRunWithAMessage) {
    const BadInput& c = GetParam();
    EXPECT_EXIT(
        {
            FILE* f = stream_of(c.bytes);
            read_image(f);
            std::exit(0);
        },
        testing::ExitedWithCode(1), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Rejecting,
    testing::Values(
        BadInput{"empty", "", "stream: no PGM image: the input is empty\n$"},
        BadInput{"white_space_only", " \n\t\v\f\r", "no PGM image: the input holds only white space and comments\n$"},
        BadInput{"comment_only", "# no image here\n", "no PGM image: the input holds only white space and comments\n$"},
        BadInput{"magic_only", "P5", "ends inside the PGM header"},
        BadInput{"p_only", " P", "ends inside the PGM header"},
        BadInput{"header_cut_in_comment", "P5 1 1 #", "ends inside the PGM header"},
        BadInput{"raw_header_cut_after_maxval", "P5 1 1 255", "ends inside the PGM header"},
        // Other formats, named, with what the reader reads.
        BadInput{"plain_pbm", "P1 1 1 1", "a PBM \\(bitmap\\) image: [^ ]+ reads grayscale PGM, P2 or P5\n$"},
        BadInput{"pbm", "P4 1 1\n\x01", "a PBM \\(bitmap\\) image: [^ ]+ reads grayscale PGM, P2 or P5\n$"},
        BadInput{"ppm", "P6 1 1 255\n", "a PPM \\(color\\) image: [^ ]+ reads grayscale PGM, P2 or P5\n$"},
        BadInput{"plain_ppm", "P3 1 1 255\n", "a PPM \\(color\\) image"},
        BadInput{"pam", "P7\nWIDTH 1\n", "a PAM image: [^ ]+ reads grayscale PGM"},
        BadInput{"gray_pfm", "Pf\n1 1\n-1.0\n", "a PFM \\(floating-point\\) image"},
        BadInput{"color_pfm", "PF\n1 1\n-1.0\n", "a PFM \\(floating-point\\) image"},
        BadInput{"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16),
                 "a PNG image: [^ ]+ reads grayscale PGM, P2 or P5 \\(gm convert in\\.png pgm:- makes one\\)\n$"},
        BadInput{"jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "a JPEG image: .*gm convert in\\.jpg pgm:-"},
        BadInput{"gif87", "GIF87a\x01", "a GIF image: .*in\\.gif"}, BadInput{"gif89", "GIF89a", "a GIF image"},
        BadInput{"tiff_little_endian", std::string("II*\0\x08\0\0\0", 8), "a TIFF image: .*in\\.tif"},
        BadInput{"tiff_big_endian", std::string("MM\0*\0\0\0\x08", 8), "a TIFF image"},
        BadInput{"bmp", std::string("BM6\0\0\0", 6), "a BMP image: .*in\\.bmp"},
        BadInput{"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP image: .*in\\.webp"},
        // Near misses of those keep the general message.
        BadInput{"riff_not_webp", std::string("RIFF\x24\0\0\0WAVEfmt ", 16),
                 "not a PGM image \\(the magic number is not P2 or P5\\)\n$"},
        BadInput{"gif_cut", "GIF8", "not a PGM image"}, BadInput{"p8", "P8 1 1 255\n", "not a PGM image"},
        BadInput{"text", "hello", "not a PGM image"}, BadInput{"lower_case_magic", "p5 1 1 255\n", "not a PGM image"},
        BadInput{"no_space_after_magic", "P51 1 255\n", "no white space after the magic number"},
        BadInput{"width_zero", "P5 0 1 255\n", "width 0 out of range"},
        BadInput{"height_zero", "P5 1 0 255\n", "height 0 out of range"},
        BadInput{"maxval_zero", "P5 1 1 0\n", "maxval 0 out of range"},
        BadInput{"width_too_large", "P5 2147483648 1 255\n", "width out of range"},
        BadInput{"height_far_too_large", "P5 1 99999999999999999999999 255\n", "height out of range"},
        BadInput{"maxval_too_large", "P5 1 1 65536\n", "maxval out of range"},
        // The limit's own digits with one more: never cut back to the limit.
        BadInput{"maxval_a_digit_past_the_limit", "P5 1 1 655350\n", "maxval out of range"},
        BadInput{"width_a_digit_past_the_limit", "P5 21474836470 1 255\n", "width out of range"},
        BadInput{"negative_width", "P5 -1 1 255\n", "width is not a decimal number"},
        BadInput{"letter_in_height", "P5 1 1x 255\n", "height is not a decimal number"},
        BadInput{"raw_cut_in_raster", "P5 2 2 255\nabc", "ends in row 2 of 2"},
        BadInput{"raw_16_bit_cut_in_sample", "P5 1 1 65535\n\x01", "ends in row 1 of 1"},
        BadInput{"raw_above_maxval", "P5 3 1 100\n\x01\x65\x02", "row 1, column 2: sample 101 is above maxval 100"},
        BadInput{"raw_16_bit_above_maxval", std::string("P5 1 1 1000\n\x03\xe9", 14), "sample 1001 is above"},
        BadInput{"plain_above_maxval", "P2 2 1 7 7 8", "row 1, column 2: sample 8 is above maxval 7"},
        // The first digits equal maxval: the limit is maxval itself.
        BadInput{"plain_above_maxval_by_a_digit", "P2 1 1 7 70", "row 1, column 1: sample 70 is above maxval 7"},
        BadInput{"plain_huge_sample", "P2 1 1 7 00099999999999999999999",
                 "row 1, column 1: sample 999999999999999999\\.\\.\\. is above maxval 7"},
        BadInput{"plain_non_digit", "P2 2 1 255 1 x", "row 1: a plain sample is not a decimal number"},
        BadInput{"plain_negative", "P2 1 1 255 -1", "not a decimal number"},
        BadInput{"plain_cut", "P2 2 2 255 1 2 3", "ends in row 2 of 2"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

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
        const gray row[] = {0x0a, 0x0d, 0x1a, 0, 255};
        pgm_writepgminit(f, 5, 1, 255, 0);
        pgm_writepgmrow(f, row, 5, 255, 0);
    });
    EXPECT_EQ(out, std::string("P5\n5 1\n255\n\x0a\x0d\x1a\x00\xff", 16));
}

TEST(Writing, SixteenBitRowsMostSignificantByteFirst) {
    const std::string out = written([](FILE* f) {
        const gray row[] = {258, 65535, 10};
        pgm_writepgminit(f, 3, 1, 65535, 0);
        pgm_writepgmrow(f, row, 3, 65535, 0);
    });
    EXPECT_EQ(out, std::string("P5\n3 1\n65535\n\x01\x02\xff\xff\x00\x0a", 19));
}

TEST(Writing, WhatIsWrittenReadsBackTheSame) {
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
        for (int x = 0; x < cols; ++x) row[x] = static_cast<gray>((x * 7919u) % (maxval + 1));
        FILE* f = std::tmpfile();
        pgm_writepgminit(f, cols, 2, maxval, 0);
        pgm_writepgmrow(f, row.data(), cols, maxval, 0);
        pgm_writepgmrow(f, row.data(), cols, maxval, 0);
        std::rewind(f);
        const Image im = read_image(f);
        EXPECT_EQ(std::vector<gray>(im.samples.begin(), im.samples.begin() + cols), row) << maxval;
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
    for (int x = 0; x < cols; ++x) row[x] = x % 2 == 0 ? maxval / 2 + 28 : maxval / 2;
    row[at] = value;
    FILE* f = std::tmpfile();
    pgm_writepgminit(f, cols, 1, maxval, 0);
    pgm_writepgmrow(f, row.data(), cols, maxval, 0);
    std::rewind(f);
    const Image im = read_image(f);
    std::exit(im.samples == row ? 0 : 2);
}

TEST(Writing, EverySampleIsCheckedAgainstMaxval) {
    for (gray maxval : {200u, 255u, 1000u, 65535u})
        for (int cols : {5, 100}) {
            SCOPED_TRACE("maxval " + std::to_string(maxval) + ", width " + std::to_string(cols));
            EXPECT_EXIT(write_row_with_sample(maxval, cols, cols - 2, maxval), testing::ExitedWithCode(0), "");
            EXPECT_EXIT(write_row_with_sample(maxval, cols, cols - 2, maxval + 1), testing::ExitedWithCode(1),
                        "row 1, column " + std::to_string(cols - 1) + ": sample " + std::to_string(maxval + 1) +
                            " is above maxval " + std::to_string(maxval));
            EXPECT_EXIT(write_row_with_sample(maxval, cols, 1, 1u << 31), testing::ExitedWithCode(1),
                        "row 1, column 2: sample 2147483648 is above");
        }
}

// The first sample above maxval is the one named, wherever it lies in a
// long row, in either sample size.
void read_row_with_samples_above(gray maxval, int cols, int first, int second) {
    std::vector<gray> row(cols, maxval);
    row[first] = maxval + 1;
    row[second] = maxval + 2;
    FILE* f = std::tmpfile();
    pgm_writepgminit(f, cols, 1, maxval, 0);
    pgm_writepgmrow(f, row.data(), cols, maxval, 0);
    std::rewind(f);
    read_image(f);
    std::exit(0);
}

TEST(Reading, NamesTheFirstSampleAboveMaxval) {
    EXPECT_EXIT(read_row_with_samples_above(200, 70000, 66000, 69000), testing::ExitedWithCode(1),
                "row 1, column 66001: sample 201 is above maxval 200");
    EXPECT_EXIT(read_row_with_samples_above(200, 70, 1, 0), testing::ExitedWithCode(1),
                "row 1, column 1: sample 202 is above maxval 200");
    EXPECT_EXIT(read_row_with_samples_above(1000, 40000, 33000, 39999), testing::ExitedWithCode(1),
                "row 1, column 33001: sample 1001 is above maxval 1000");
}

// Plain text of the kinds a raster holds: numbers with leading zeros or
// without, some above maxval, runs of each white-space character, and now
// and then a comment or a stray character; only_valid leaves out all that
// the fast path does not take.
std::string random_plain_text(std::mt19937& rng, std::size_t tokens, gray maxval, bool only_valid) {
    const char spaces[] = " \t\n\v\f\r";
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        const unsigned kind = rng() % 40;
        if (!only_valid && kind == 0) {
            text += "# a comment 12 34\n";
        } else if (!only_valid && kind == 1) {
            // Bytes just outside the digits and the white space, where the
            // forms' classifiers decide, and a letter.
            text += "x\x08\x0e\x1f!/:"[rng() % 7];
        } else {
            gray value = rng() % (maxval + 1);
            if (!only_valid && kind == 2) value = maxval + 1 + rng() % 3;
            std::string digits = std::to_string(value);
            const std::size_t zeros = kind == 3 ? rng() % 9 : kind == 4 ? 60 + rng() % 40 : 0;
            if (only_valid && digits.size() + zeros > PLAIN_FAST_DIGITS)
                digits.insert(0, PLAIN_FAST_DIGITS - digits.size(), '0');
            else
                digits.insert(0, zeros, '0');
            text += digits;
        }
        // Mostly one character, sometimes a few, now and then more than a
        // chunk of the fast path.
        const unsigned run = rng() % 4 != 0 ? 1 : rng() % 30 != 0 ? 1 + rng() % 6 : 50 + rng() % 100;
        for (unsigned n = run; n > 0; --n) text += spaces[rng() % 6];
    }
    return text;
}

// What the fast path took, read back by splitting at white space: every
// piece a number of at most PLAIN_FAST_DIGITS digits, at most maxval.
std::vector<gray> numbers_in(const std::string& text, gray maxval) {
    std::vector<gray> numbers;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) return numbers;
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        EXPECT_GT(end, i) << "not a number at " << i;
        EXPECT_LE(end - i, PLAIN_FAST_DIGITS);
        if (end == i || end - i > PLAIN_FAST_DIGITS) return numbers;
        numbers.push_back(static_cast<gray>(std::stoul(text.substr(i, end - i))));
        EXPECT_LE(numbers.back(), maxval);
        i = end;
    }
}

// Each form of the fast path takes numbers exactly as the reader's loop would, stops
// where the loop must go on (never inside a number), never looks past the
// text (the copy is exactly its size, for the address sanitizer), and on
// text it can read takes every sample up to a few dozen bytes from the end.
void takes_what_the_loop_would_take(TextToSamples form) {
    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        const gray maxval = std::vector<gray>{1, 9, 99, 255, 1000, 65535}[rng() % 6];
        const bool only_valid = round % 2 == 0;
        const std::string text = random_plain_text(rng, rng() % 120, maxval, only_valid);
        // The byte before the text is white space, as the reader ensures.
        std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        copy[0] = ' ';
        std::memcpy(copy.get() + 1, text.data(), text.size());
        const std::size_t wanted = 1 + rng() % 150;
        std::vector<gray> row(wanted);
        std::size_t consumed = 99999;
        const std::size_t taken = form(copy.get() + 1, text.size(), row.data(), wanted, maxval, &consumed);
        ASSERT_LE(consumed, text.size());
        ASSERT_LE(taken, wanted);
        row.resize(taken);
        const std::string read = text.substr(0, consumed);
        ASSERT_EQ(numbers_in(read, maxval), row) << "round " << round << ": " << text;
        if (consumed > 0 && consumed < text.size() && std::isdigit(static_cast<unsigned char>(text[consumed - 1]))) {
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[consumed]))) << "stopped inside a number";
        }
        // Numbers whose white space after them lies 100 bytes or more
        // before the end are all taken.
        // The last of those may be cut in two.
        if (only_valid && taken < wanted && text.size() > 100) {
            const std::size_t before = numbers_in(text.substr(0, text.size() - 100), maxval).size();
            EXPECT_GE(taken + 1, before) << "round " << round << " stopped early";
        }
    }
}

TEST(PlainFastPath, EveryFormTakesWhatTheLoopWouldTake) {
    for (int i = 0; i < PLAIN_TEXT_FORM_COUNT; ++i) {
        const PlainTextForm& form = PLAIN_TEXT_FORMS[i];
        SCOPED_TRACE(form.name);
        if (!plain_text_form_runs(form)) {
            std::printf("[ skipped  ] the %s plain text form: %s\n", form.name,
                        why_not_run(form.function != nullptr, form.needs).c_str());
            continue;
        }
        takes_what_the_loop_would_take(form.function);
    }
}

// The AVX-512 form is compiled for POPCNT, LZCNT and BMI as well: a CPU, or
// a virtual machine, that hides any of them must not run it.
TEST(PlainFastPath, TheAvx512FormRunsOnlyWithEveryFeatureItIsBuiltFor) {
    const PlainTextForm& form = PLAIN_TEXT_FORMS[PLAIN_TEXT_FORM_COUNT - 1];
    ASSERT_STREQ(form.name, "avx512");
    const unsigned all = CPU_AVX512F | CPU_AVX512BW | CPU_POPCNT | CPU_LZCNT | CPU_BMI;
    if (form.function == nullptr) GTEST_SKIP() << "this build has no AVX-512 form";
    EXPECT_TRUE(plain_text_form_runs(form, all));
    for (unsigned feature : {CPU_AVX512F, CPU_AVX512BW, CPU_POPCNT, CPU_LZCNT, CPU_BMI})
        EXPECT_FALSE(plain_text_form_runs(form, all & ~feature)) << "without feature bit " << feature;
}

// Whole plain images in every layout the fast path meets: the samples come
// back, and faults deep in long rows are named.
TEST(PlainFastPath, ImagesReadBackWhateverTheLayout) {
    std::mt19937 rng(12);
    for (int round = 0; round < 60; ++round) {
        const gray maxval = std::vector<gray>{1, 255, 1000, 65535}[round % 4];
        const int cols = 1 + static_cast<int>(rng() % 3000), rows = 1 + static_cast<int>(rng() % 4);
        std::vector<gray> samples(static_cast<std::size_t>(cols) * rows);
        std::string text =
            "P2 " + std::to_string(cols) + " " + std::to_string(rows) + " " + std::to_string(maxval) + "\n";
        const char* separators[] = {" ", "  ", "\n", "\r\n", "\t", " # a comment\n", "\n# 99 99\n"};
        for (gray& sample : samples) {
            sample = rng() % (maxval + 1);
            text += std::string(rng() % 8 == 0 ? rng() % 6 : 0, '0') + std::to_string(sample);
            text += separators[rng() % 50 < 45 ? rng() % 3 : rng() % 7];
        }
        FILE* f = stream_of(text);
        EXPECT_EQ(read_image(f).samples, samples) << "round " << round;
        pm_close(f);
    }
}

void read_plain_row_with(const std::string& fault, std::size_t at) {
    std::string text = "P2 20000 2 255\n";
    for (std::size_t x = 0; x < 40000; ++x) text += x == at ? fault : std::to_string(x % 256) + " ";
    read_image(stream_of(text));
    std::exit(0);
}

TEST(PlainFastPath, FaultsDeepInLongRowsAreNamed) {
    EXPECT_EXIT(read_plain_row_with("256 ", 15000), testing::ExitedWithCode(1),
                "row 1, column 15001: sample 256 is above maxval 255");
    EXPECT_EXIT(read_plain_row_with("7x ", 25000), testing::ExitedWithCode(1),
                "row 2: a plain sample is not a decimal number");
    EXPECT_EXIT(read_plain_row_with("000000000000007\r\n", 30000), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(read_plain_row_with("", 39000), testing::ExitedWithCode(1), "input ends in row 2 of 2");
    // The six white-space characters separate samples, the vertical tab
    // too; the bytes just outside them do not.
    for (const char* space : {"\t", "\n", "\v", "\f", "\r"})
        EXPECT_EXIT(read_plain_row_with(std::string("7") + space + "8 ", 21000), testing::ExitedWithCode(0), "")
            << static_cast<int>(space[0]);
    for (const char* other : {"\x08", "\x0e", "\x1f", "!"})
        EXPECT_EXIT(read_plain_row_with(std::string("7") + other + "8 ", 21000), testing::ExitedWithCode(1),
                    "row 2: a plain sample is not a decimal number")
            << static_cast<int>(other[0]);
}

// An image whose bytes end `tail` bytes past the layer's buffer size, the
// length set by a comment in its header, so that the buffer's end falls
// at each place of the last rows: inside a sample, a number, white space, a
// comment, and the plain image's closing CR LF.
std::string image_ending_near_buffer_end(const std::string& magic, gray maxval, int tail, std::vector<gray>* samples) {
    const int cols = 7, rows = 3;
    std::string raster;
    samples->clear();
    for (int i = 0; i < cols * rows; ++i) {
        const gray v = static_cast<gray>((i * 40503u + 17) % (maxval + 1));
        samples->push_back(v);
        if (magic == "P5" && maxval < 256) {
            raster += static_cast<char>(v);
        } else if (magic == "P5") {
            raster += static_cast<char>(v >> 8);
            raster += static_cast<char>(v & 255);
        } else {
            const bool last = i == cols * rows - 1, row_end = i % cols == cols - 1;
            raster += std::to_string(v) + (last ? "\r\n" : row_end ? " # row end\r\n" : i % 3 == 0 ? "\t" : " ");
        }
    }
    const std::string fields =
        " " + std::to_string(cols) + " " + std::to_string(rows) + " " + std::to_string(maxval) + "\n";
    const std::size_t length = INPUT_BUFFER_SIZE + tail;
    const std::size_t comment = length - magic.size() - 3 - fields.size() - raster.size();
    return magic + "\n#" + std::string(comment, 'c') + "\n" + fields + raster;
}

// Through a caller's stream, read with fread, and through a file the layer
// opens, read from its descriptor: the same samples, and the stream left
// just past the image.
TEST(Buffering, ImagesCrossingTheBufferEndReadBackTheSame) {
    const std::string next_image = "P5 1 1 255\n!";
    const TempFolder folder;
    const std::string path = folder.file("buffer-end.pgm");
    const std::vector<std::pair<std::string, gray>> kinds{{"P5", 255}, {"P5", 1000}, {"P2", 65535}};
    for (const auto& [magic, maxval] : kinds)
        for (int tail = -40; tail <= 8; ++tail) {
            SCOPED_TRACE(magic + " maxval " + std::to_string(maxval) + ", " + std::to_string(tail) + " bytes past");
            std::vector<gray> samples;
            const std::string image = image_ending_near_buffer_end(magic, maxval, tail, &samples);
            FILE* caller = stream_of(image + next_image);
            EXPECT_EQ(read_image(caller).samples, samples);
            EXPECT_EQ(rest_of(caller), next_image);
            pm_close(caller);

            FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(image.data(), 1, image.size(), file);
            std::fwrite(next_image.data(), 1, next_image.size(), file);
            std::fclose(file);
            FILE* opened = pm_openr(path.c_str());
            EXPECT_EQ(read_image(opened).samples, samples);
            EXPECT_EQ(lseek(fileno(opened), 0, SEEK_CUR), static_cast<off_t>(image.size()));
            pm_close(opened);
        }
}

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

TEST(Opening, DashIsStandardInput) { EXPECT_EQ(pm_openr("-"), stdin); }

TEST(Opening, FailuresNameTheFileAndTheReason) {
    EXPECT_EXIT(pm_openr("no/such/file.pgm"), testing::ExitedWithCode(1),
                "no/such/file.pgm: No such file or directory");
    EXPECT_EXIT(pm_openr("."), testing::ExitedWithCode(1), "\\.: Is a directory");
}

TEST(Allocating, ImpossibleRowsEndTheRun) {
    EXPECT_EXIT(pm_allocrow(INT_MAX, INT_MAX), testing::ExitedWithCode(1), "row of 2147483647");
    EXPECT_EXIT(pm_allocrow(0, 4), testing::ExitedWithCode(1), "cannot allocate");
}

TEST(Usage, PrintsTheSynopsisAndFails) {
    EXPECT_EXIT(pm_usage("[-N] [pgmfile]"), testing::ExitedWithCode(1), "^usage: [^ ]+ \\[-N\\] \\[pgmfile\\]\n$");
}

}  // namespace
