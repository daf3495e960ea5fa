// libedgeboost as its callers see it: an image in memory enhanced exactly as
// the tool's pass enhances the same image, for every sample size, maxval,
// level and shape, strided and in place; every argument it refuses, with
// its reason and nothing written; every image of a stream; and failures
// handed back, never ending the process, the caller's handler put back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "edgeboost.h"
#include "graymap_support.h"
#include "pass.h"

using namespace edgeboost_internal;

namespace {

// The tool's pass on the image, its samples.
Image tool_enhanced(const Image& im, int level) {
    FILE* in = stream_of(raw(im));
    // The pass reads and writes streams rather than memory, so the image goes in as raw PGM bytes
    // and comes back by reading this temporary file.
    FILE* out = std::tmpfile();
    const gray* last;
    // The pass record outlives the call below: it supplies the width and maxval for the last row,
    // and its row buffers are left for this function to free.
    ImagePass pass;
    last = enhance_all_but_last_row(in, out, level, fastest_row_form(), pass);
    // The pass hands back the final row instead of writing it, so without this line the result
    // would be one row short. It is written before the buffers are freed, as the pointer may lead
    // into one of them.
    if (last != nullptr) pgm_writepgmrow(out, last, pass.width, pass.maxval, 0);
    for (gray* row : pass.window) pm_freerow(row);
    pm_freerow(pass.out);
    // Flushing comes before the rewind because rewind clears the stream's error flag, and with it
    // the sign of a failed write.
    pm_flush(out);
    std::rewind(out);
    Image result = read_image(out);
    pm_close(in);
    pm_close(out);
    return result;
}

// The image's samples laid out as a caller holds them: sample_size bytes
// each, rows stride bytes apart, the bytes between rows set to 0xA5.
std::vector<unsigned char> laid_out(const Image& im, int sample_size, std::ptrdiff_t stride) {
    // Two bytes past the last row's stride are added as a guard, so a write running over the end
    // of the image shows as a changed byte. Each row, the last included, has its full stride.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(stride) * im.rows + 2, 0xA5);
    for (int r = 0; r < im.rows; ++r)
        for (int x = 0; x < im.cols; ++x) {
            const gray v = im.samples[static_cast<std::size_t>(r) * im.cols + x];
            unsigned char* at = bytes.data() + static_cast<std::ptrdiff_t>(r) * stride + x * sample_size;
            if (sample_size == 1) {
                *at = static_cast<unsigned char>(v);
            } else {
                // A 2-byte sample is stored in the machine's own byte order, unlike the high byte
                // first of a PGM file, and goes in by memcpy as the buffer is one of plain bytes.
                const auto sample = static_cast<std::uint16_t>(v);
                std::memcpy(at, &sample, 2);
            }
        }
    return bytes;
}

// Each combination is enhanced twice through the tool's pass and through the library, then
// compared byte by byte, first into a separate output and then in place.
TEST(Library, EnhancesAnImageInMemoryAsTheToolDoes) {
    // The maxvals take in both ends of each sample size: 1 and 255 in one byte, 256 and 65535 in
    // two. None of the 2-byte cases is below 256, where a raw PGM would hold one byte a sample.
    const struct {
        int sample_size;
        gray maxval;
    } depths[] = {{1, 255}, {1, 1}, {1, 100}, {2, 65535}, {2, 1023}, {2, 256}};
    // Widths 1 and 2 have no interior sample and width 3 has one. Widths 17 and 70 have 15 and 68,
    // so a form working on 8 or 16 samples at a time also meets a remainder.
    const int widths[] = {1, 2, 3, 17, 70};
    // Heights 1 and 2 have no row with neighbours on both sides, height 3 has one and height 9 has
    // seven.
    const int heights[] = {1, 2, 3, 9};
    // The seed grows by one for each combination, so each has its own image and a failing one can
    // be made again.
    unsigned seed = 70;
    for (const auto& depth : depths)
        for (int width : widths)
            for (int height : heights)
                for (int level = 1; level <= 9; ++level) {
                    SCOPED_TRACE(testing::Message() << depth.sample_size << "-byte samples, maxval " << depth.maxval
                                                    << ", " << width << "x" << height << ", level " << level);
                    const Image im = image(width, height, depth.maxval, ++seed);
                    const Image expected = tool_enhanced(im, level);
                    // The wider stride adds an even number of bytes, which keeps 2-byte samples at
                    // even offsets: 17 of them give strides of 34 and 40.
                    const std::ptrdiff_t tight = width * depth.sample_size, strided = tight + 6;
                    for (std::ptrdiff_t stride : {tight, strided}) {
                        const std::vector<unsigned char> in = laid_out(im, depth.sample_size, stride);
                        // The output starts as 0x5A where the input's gaps hold 0xA5, so gap bytes
                        // copied across from the input would be noticed.
                        std::vector<unsigned char> out(in.size(), 0x5A);
                        ASSERT_EQ(edgeboost_enhance(in.data(), stride, out.data(), stride, width, height,
                                                    depth.sample_size, depth.maxval, level, nullptr, 0),
                                  EDGEBOOST_OK);
                        // The expected layout comes with gaps of 0xA5, which the loop turns to the
                        // output's 0x5A by position. At width 17 and stride 23, offsets 17 to 22
                        // of each row change, while a sample that happens to be 0xA5 at offset 3
                        // stays.
                        std::vector<unsigned char> want = laid_out(expected, depth.sample_size, stride);
                        // The bytes between rows are the caller's, untouched.
                        for (std::size_t i = 0; i < want.size(); ++i)
                            if (want[i] == 0xA5 && i % stride >= static_cast<std::size_t>(tight)) want[i] = 0x5A;
                        // The two guard bytes lie at offsets 0 and 1 of a row that does not exist,
                        // which the loop's test on the offset generally passes over, so they are
                        // set here.
                        want.back() = want[want.size() - 2] = 0x5A;
                        EXPECT_TRUE(out == want) << "stride " << stride;
                        // In place, the same samples.
                        std::vector<unsigned char> place = in;
                        ASSERT_EQ(edgeboost_enhance(place.data(), stride, place.data(), stride, width, height,
                                                    depth.sample_size, depth.maxval, level, nullptr, 0),
                                  EDGEBOOST_OK);
                        // No gap is changed here: in place, the gaps and guard bytes are the
                        // input's own 0xA5, just as laid_out leaves them.
                        EXPECT_TRUE(place == laid_out(expected, depth.sample_size, stride)) << "in place";
                    }
                }
}

TEST(Library, RefusesEveryBadArgumentSayingWhyAndWritesNothing) {
    // Samples up to 100, but one.
    const Image im = image(4, 3, 100, 80);
    std::vector<unsigned char> in = laid_out(im, 1, 4), wide = laid_out(image(4, 3, 65535, 81), 2, 8);
    // Index 5 at a stride of 4 is row 1, column 1 counted from 0, which the reason names as row 2,
    // column 2. Cases with maxval 255 accept the 200; only maxval 199 makes it a fault.
    in[5] = 200;
    const struct {
        const char* name;
        const void* in;
        std::ptrdiff_t in_stride;
        // Null stands for the loop's own output buffer and is not passed on. The overlap cases
        // name memory inside the input instead. With width 2, stride 4 and an output 2 bytes in,
        // the two images share no sample byte, yet their spans interleave and the call is refused.
        void* out;
        std::ptrdiff_t out_stride;
        int width, height, sample_size;
        unsigned maxval;
        int level;
        const char* reason;
    } cases[] = {
        {"level 0", in.data(), 4, nullptr, 4, 4, 3, 1, 255, 0, "level 0 is not 1 to 9"},
        {"level 10", in.data(), 4, nullptr, 4, 4, 3, 1, 255, 10, "level 10 is not 1 to 9"},
        {"3-byte samples", in.data(), 4, nullptr, 4, 4, 3, 3, 255, 5, "a sample of 3 bytes: it is 1 or 2"},
        {"maxval 0", in.data(), 4, nullptr, 4, 4, 3, 1, 0, 5, "maxval 0 is not 1 to 255, as 1-byte samples hold"},
        {"maxval 256 in bytes", in.data(), 4, nullptr, 4, 4, 3, 1, 256, 5,
         "maxval 256 is not 1 to 255, as 1-byte samples hold"},
        {"maxval 65536", wide.data(), 8, nullptr, 8, 4, 3, 2, 65536, 5,
         "maxval 65536 is not 1 to 65535, as 2-byte samples hold"},
        {"width 0", in.data(), 4, nullptr, 4, 0, 3, 1, 255, 5, "an image of 0 by 3: each is at least 1"},
        {"height -1", in.data(), 4, nullptr, 4, 4, -1, 1, 255, 5, "an image of 4 by -1: each is at least 1"},
        {"no input", nullptr, 4, nullptr, 4, 4, 3, 1, 255, 5, "the input is a null pointer"},
        {"a stride short of a row", in.data(), 3, nullptr, 4, 4, 3, 1, 255, 5,
         "a stride of 3 bytes, below the 4 of a row"},
        {"an odd stride of 2-byte samples", wide.data(), 9, nullptr, 8, 4, 2, 2, 65535, 5,
         "2-byte samples at an odd address or stride"},
        {"an output overlapping the input", in.data(), 4, in.data() + 2, 4, 2, 3, 1, 255, 5,
         "the output overlaps the input other than as the same memory with the same stride"},
        {"the same memory with another stride", in.data(), 4, in.data(), 5, 2, 2, 1, 255, 5,
         "the output overlaps the input other than as the same memory with the same stride"},
        {"a sample above maxval", in.data(), 4, nullptr, 4, 4, 3, 1, 199, 5,
         "row 2, column 2: sample 200 is above maxval 199"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> out(64, 0x5A);
        void* to = c.out != nullptr ? c.out : out.data();
        // The input is copied because the overlap cases pass it as the output too, where a stray
        // write would miss the other buffer.
        const std::vector<unsigned char> in_before = in;
        char reason[EDGEBOOST_REASON_SIZE] = "";
        EXPECT_EQ(edgeboost_enhance(c.in, c.in_stride, to, c.out_stride, c.width, c.height, c.sample_size, c.maxval,
                                    c.level, reason, sizeof reason),
                  EDGEBOOST_INVALID);
        EXPECT_STREQ(reason, c.reason);
        EXPECT_TRUE(out == std::vector<unsigned char>(64, 0x5A));
        EXPECT_TRUE(in == in_before);
    }
    // A reason is cut to the room given, and none is written without room.
    char short_room[8];
    EXPECT_EQ(edgeboost_enhance(in.data(), 4, nullptr, 4, 4, 3, 1, 255, 0, short_room, sizeof short_room),
              EDGEBOOST_INVALID);
    // Seven characters and the terminating null fill the eight bytes exactly.
    EXPECT_STREQ(short_room, "level 0");
    EXPECT_EQ(edgeboost_enhance(in.data(), 4, nullptr, 4, 4, 3, 1, 255, 0, nullptr, 0), EDGEBOOST_INVALID);
}

// Eight threads at once, each on its own output, give what one gives.
TEST(Library, EightThreadsAtOnceGiveTheSameBytes) {
    const Image im = image(1500, 300, 65535, 82);
    const std::vector<unsigned char> in = laid_out(im, 2, 3000);
    // The reference results are made one call at a time before a thread starts, and are only read
    // afterwards.
    std::vector<std::vector<unsigned char>> alone(9, std::vector<unsigned char>(in.size()));
    for (int level = 1; level <= 9; ++level)
        ASSERT_EQ(
            edgeboost_enhance(in.data(), 3000, alone[level - 1].data(), 3000, 1500, 300, 2, 65535, level, nullptr, 0),
            EDGEBOOST_OK);
    int differing = 0;
    std::vector<std::thread> threads;
    std::mutex counting;
    // The thread number is captured by value, as the loop changes it while earlier threads run.
    // The rest is shared by reference and stays alive until the joins.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char> out(in.size());
            for (int round = 0; round < 9; ++round) {
                // In the same round the eight threads are at different levels, and over nine
                // rounds each thread meets all nine: thread 7 starts at level 8, then 9, then 1.
                const int level = 1 + (t + round) % 9;
                edgeboost_enhance(in.data(), 3000, out.data(), 3000, 1500, 300, 2, 65535, level, nullptr, 0);
                // The lock is taken after the enhancement, so the calls themselves may overlap; it
                // guards only the count and the comparison.
                std::lock_guard<std::mutex> lock(counting);
                differing += out != alone[level - 1];
            }
        });
    // The joins must come before the count is read, as that read takes no lock.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differing, 0);
}

// Every image of a stream, raw and plain, 8- and 16-bit, as the tool would
// make each in turn; the stream closed after.
TEST(Library, EnhancesEveryImageOfAStream) {
    const Image images[] = {image(30, 20, 255, 83), image(7, 1, 65535, 84), image(5, 9, 1000, 85)};
    // The plain image sits between two raw ones with a comment after it, so the reader must find
    // the next header past text that is no sample.
    const std::string input = raw(images[0]) + plain(images[1]) + "# between\n" + raw(images[2]);
    std::string expected;
    // The output is raw for each image, the plain one included.
    for (const Image& im : images) expected += raw(tool_enhanced(im, 6));
    TempFolder folder;
    const std::string path = folder.file("out.pgm");
    char reason[EDGEBOOST_REASON_SIZE] = "";
    EXPECT_EQ(edgeboost_enhance_stream(stream_of(input), std::fopen(path.c_str(), "wb"), 6, reason, sizeof reason),
              EDGEBOOST_OK)
        << reason;
    // The file can be read back in full because the call has closed, and so flushed, its output
    // stream.
    FILE* written = std::fopen(path.c_str(), "rb");
    EXPECT_TRUE(rest_of(written) == expected);
    std::fclose(written);
    // The same from file to file.
    const std::string source = folder.file("in.pgm"), destination = folder.file("again.pgm");
    write_file(source, input);
    EXPECT_EQ(edgeboost_enhance_file(source.c_str(), destination.c_str(), 6, reason, sizeof reason), EDGEBOOST_OK);
    written = std::fopen(destination.c_str(), "rb");
    EXPECT_TRUE(rest_of(written) == expected);
    std::fclose(written);
}

// A failure comes back with graymap's message and the status of its kind;
// the rows made before it stay written; the caller's handler is in force
// again after the call.
TEST(Library, HandsBackEachFailureWithItsReason) {
    TempFolder folder;
    const Image im = image(6, 4, 255, 86);
    const std::string good = folder.file("good.pgm"), cut = folder.file("cut.pgm"), out = folder.file("out.pgm");
    write_file(good, raw(im));
    // The header takes 11 bytes and the samples 24. Dropping 8 leaves 16 samples: two rows of 6
    // and 4 samples of the third, hence a reason naming row 3 of 4.
    write_file(cut, raw(im).substr(0, raw(im).size() - 8));
    const std::string missing = folder.file("missing.pgm"), nowhere = folder.file("no/out.pgm"),
                      empty = folder.file("empty.pgm");
    write_file(empty, "");
    const struct {
        const char* name;
        std::string source, destination;
        // The status tells a fault in the input or arguments (EDGEBOOST_INVALID) from one the
        // system reports, such as a path that cannot be opened (EDGEBOOST_SYSTEM).
        int level, status;
        std::string reason;
    } cases[] = {
        {"a cut image", cut, out, 5, EDGEBOOST_INVALID, "graymap: " + cut + ": input ends in row 3 of 4"},
        {"a missing file", missing, out, 5, EDGEBOOST_SYSTEM, "graymap: " + missing + ": No such file or directory"},
        {"a destination in no folder", good, nowhere, 5, EDGEBOOST_SYSTEM,
         "graymap: " + nowhere + ": No such file or directory"},
        {"a bad level", good, out, 12, EDGEBOOST_INVALID, "level 12 is not 1 to 9"},
        {"no image", empty, out, 5, EDGEBOOST_INVALID, "graymap: " + empty + ": no PGM image: the input is empty"},
    };
    // This stays in scope to the end of the test, so the caller's handler is in place before each
    // call and can be looked for after it.
    FailuresThrow callers_handler;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char reason[EDGEBOOST_REASON_SIZE] = "";
        EXPECT_EQ(edgeboost_enhance_file(c.source.c_str(), c.destination.c_str(), c.level, reason, sizeof reason),
                  c.status);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(pm_get_failure_handler(nullptr), throw_library_failure);
        // What came before the cut went out: the header and the first row.
        if (c.source == cut) {
            // Only row 1 is expected, unchanged as an edge row; row 2 would need the incomplete
            // row 3 below it. The file is read at once because later cases name the same
            // destination.
            FILE* written = std::fopen(out.c_str(), "rb");
            EXPECT_EQ(rest_of(written), "P5\n6 4\n255\n" + raw(im).substr(11, 6));
            std::fclose(written);
        }
    }
    // Beyond comparing pointers, a failure raised after the five calls must still reach the
    // caller's handler.
    EXPECT_EQ(failure_of([] { pm_error("the caller's own"); }), "graymap: the caller's own");
}

}  // namespace
