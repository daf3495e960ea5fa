// Reading PGM images: every encoding, the stream left just past the image,
// what is not PGM named, samples above maxval, images whose ends fall at
// every place of the buffer's end, and rows that are not the image's.
#include <cstdlib>

#include "graymap_support.h"
#include "stream.h"

using namespace graymap_internal;

namespace {

struct ReadCase {
    const char* name;
    std::string bytes;
    int cols, rows;
    gray maxval;
    std::vector<gray> samples;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadingImages : public testing::TestWithParam<ReadCase> {};

// Each image is followed by a second one that must be left unread.
TEST_P(ReadingImages, GivesTheSamplesAndStopsAtTheImageEnd) {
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
    Encodings, ReadingImages,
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
        // Near misses of the formats the reader names keep the general
        // message.
        BadInput{"riff_not_webp", std::string("RIFF\x24\0\0\0WAVEfmt ", 16),
                 "not a PGM image \\(the magic number is not P2 or P5\\)\n$"},
        BadInput{"gif_cut", "GIF8", "not a PGM image"}, BadInput{"p8", "P8 1 1 255\n", "not a PGM image"},
        BadInput{"text_starting_with_bm", "BMW 320i, 1987, red\n", "not a PGM image"},
        BadInput{"bmp_header_of_no_version", std::string("BM\x36\x04\0\0\0\0\0\0\x36\0\0\0\x29\0\0\0", 18),
                 "not a PGM image"},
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

// Each format the reader names, by a sample that starts as a file of it
// does, just long enough to tell it: named with its command, whole, both on
// its own and followed by more of such a file; one byte shorter, or with
// its last byte another, it is no longer that format.
struct NamedFormat {
    const char* name;
    std::string sample;
    const char* format;
    const char* conversion;
};

const NamedFormat NAMED_FORMATS[] = {
    {"plain_pbm", "P1", "PBM (bitmap)", "gm convert in.pbm pgm:-"},
    {"pbm", "P4", "PBM (bitmap)", "gm convert in.pbm pgm:-"},
    {"plain_ppm", "P3", "PPM (color)", "gm convert in.ppm pgm:-"},
    {"ppm", "P6", "PPM (color)", "gm convert in.ppm pgm:-"},
    {"pam", "P7", "PAM", "gm convert in.pam pgm:-"},
    {"gray_pfm", "Pf", "PFM (floating-point)", "vips linear in.pfm out.pgm 255 0 --uchar"},
    {"color_pfm", "PF", "PFM (floating-point)", "vips linear in.pfm out.pgm 255 0 --uchar"},
    {"png", std::string("\x89PNG\r\n\x1a\n", 8), "PNG", "gm convert in.png pgm:-"},
    {"jpeg", "\xff\xd8\xff", "JPEG", "gm convert in.jpg pgm:-"},
    {"jpeg_xl_codestream", "\xff\x0a", "JPEG XL", "gm convert in.jxl pgm:-"},
    {"jpeg_xl_container", std::string("\0\0\0\x0cJXL \r\n\x87\n", 12), "JPEG XL", "gm convert in.jxl pgm:-"},
    {"gif87a", "GIF87a", "GIF", "gm convert in.gif pgm:-"},
    {"gif89a", "GIF89a", "GIF", "gm convert in.gif pgm:-"},
    {"tiff_little_endian", std::string("II*\0", 4), "TIFF", "gm convert in.tif pgm:-"},
    {"tiff_big_endian", std::string("MM\0*", 4), "TIFF", "gm convert in.tif pgm:-"},
    {"bigtiff_little_endian", std::string("II+\0", 4), "BigTIFF", "gm convert in.tif pgm:-"},
    {"bigtiff_big_endian", std::string("MM\0+", 4), "BigTIFF", "gm convert in.tif pgm:-"},
    // A BMP's file size, its reserved bytes, its raster's offset and the
    // size of its second header, of each version.
    {"bmp_os2_version_1", std::string("BM\x1a\x04\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0", 18), "BMP",
     "gm convert in.bmp pgm:-"},
    {"bmp_version_3", std::string("BM\x36\x04\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), "BMP", "gm convert in.bmp pgm:-"},
    {"bmp_version_3_with_masks", std::string("BM\x42\x04\0\0\0\0\0\0\x42\0\0\0\x34\0\0\0", 18), "BMP",
     "gm convert in.bmp pgm:-"},
    {"bmp_version_3_with_alpha", std::string("BM\x46\x04\0\0\0\0\0\0\x46\0\0\0\x38\0\0\0", 18), "BMP",
     "gm convert in.bmp pgm:-"},
    {"bmp_os2_version_2", std::string("BM\x4e\x04\0\0\0\0\0\0\x4e\0\0\0\x40\0\0\0", 18), "BMP",
     "gm convert in.bmp pgm:-"},
    {"bmp_version_4", std::string("BM\x7a\x04\0\0\0\0\0\0\x7a\0\0\0\x6c\0\0\0", 18), "BMP", "gm convert in.bmp pgm:-"},
    {"bmp_version_5", std::string("BM\x8a\x04\0\0\0\0\0\0\x8a\0\0\0\x7c\0\0\0", 18), "BMP", "gm convert in.bmp pgm:-"},
    {"webp", std::string("RIFF\x24\0\0\0WEBP", 12), "WebP", "gm convert in.webp pgm:-"},
};

void PrintTo(const NamedFormat& c, std::ostream* os) { *os << c.name; }

class NamingFormats : public testing::TestWithParam<NamedFormat> {};

TEST_P(NamingFormats, NamesTheFormatByItsFirstBytesAlone) {
    const NamedFormat& c = GetParam();
    const std::string named = std::string("graymap: stream: a ") + c.format +
                              " image: graymap reads grayscale PGM, P2 or P5 (" + c.conversion + " makes one)";
    const std::string not_pgm = "graymap: stream: not a PGM image (the magic number is not P2 or P5)";
    std::string other_last = c.sample;
    other_last.back() = static_cast<char>(other_last.back() ^ 0x20);
    const struct {
        const char* variant;
        std::string bytes, message;
    } variants[] = {
        {"alone", c.sample, named},
        {"followed by more", c.sample + std::string("\0\x10\x20JFIF\xff\0", 9), named},
        {"a byte short", c.sample.substr(0, c.sample.size() - 1), c.sample.size() == 2 ? "" : not_pgm},
        {"its last byte another", other_last, c.sample[0] == 'P' ? "" : not_pgm},
    };
    for (const auto& v : variants) {
        if (v.message.empty()) continue;  // a magic number's own cases, the header reader's
        FILE* f = stream_of(v.bytes);
        EXPECT_EQ(failure_of([&] { read_image(f); }), v.message) << v.variant;
        pm_close(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NamingFormats, testing::ValuesIn(NAMED_FORMATS),
                         [](const testing::TestParamInfo<NamedFormat>& info) { return info.param.name; });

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

// The reader refuses a row it cannot read as its image's: nothing is read
// of it, and the message names the stream and the row, counted from 1.
// A raw header ends at the one white-space byte after maxval, whichever it
// is: the raster starts right after it, on every kind of stream, though its
// first sample be white space too, or a line end after a CR.
TEST(ReadingRaw, TheRasterStartsRightAfterTheByteThatEndsMaxval) {
    for (Kind kind : {Kind::OwnFile, Kind::OwnPipe, Kind::CallerFile, Kind::CallerMemory, Kind::CallerCookie,
                      Kind::CallerPipe, Kind::CallerSocket})
        for (char space : std::string(" \t\n\v\f\r"))
            for (gray first : {9u, 10u, 11u, 12u, 13u, 32u}) {
                SCOPED_TRACE(std::string(kind_name(kind)) + ", maxval ended by byte " + std::to_string(space) +
                             ", first sample " + std::to_string(first));
                Sources sources(kind);
                const std::string bytes = std::string("P5\n2 1\n255") + space + static_cast<char>(first) + '\x07';
                FILE* f = sources.open(bytes + "P5 1 1 255\n!");
                EXPECT_EQ(read_image(f).samples, std::vector<gray>({first, 7}));
                pm_close(f);
            }
}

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

}  // namespace
