// The readable pixel rule itself: the weights of the levels, the stated
// cases, and the whole range of a flat neighbourhood and the extremes.
#include "pixel_rule.h"

#include <gtest/gtest.h>

#include "graymap.h"

using namespace edgeboost_internal;

namespace {

// Each level's weight is the single-precision value nearest its tenth, and
// its complement 1 minus that weight, rounded to single precision: for levels
// 6, 8 and 9 not the value nearest 4, 2 and 1 tenths.
TEST(Weight, IsTheTenthRoundedToSinglePrecision) {
    const struct {
        int level;
        float weight, complement;
    } levels[] = {
        {1, 0x1.99999ap-4f, 0x1.ccccccp-1f},
        {2, 0x1.99999ap-3f, 0x1.99999ap-1f},
        {3, 0x1.333334p-2f, 0x1.666666p-1f},
        {4, 0x1.99999ap-2f, 0x1.333334p-1f},
        {5, 0x1p-1f, 0x1p-1f},
        {6, 0x1.333334p-1f, 0x1.999998p-2f},
        {7, 0x1.666666p-1f, 0x1.333334p-2f},
        {8, 0x1.99999ap-1f, 0x1.999998p-3f},
        {9, 0x1.ccccccp-1f, 0x1.9999ap-4f},
    };
    for (const auto& l : levels) {
        EXPECT_EQ(level_weight(l.level), l.weight) << l.level;
        EXPECT_EQ(weight_complement(level_weight(l.level)), l.complement) << l.level;
    }
    EXPECT_GT(static_cast<double>(level_weight(2)), 0.2);
    EXPECT_LT(static_cast<double>(level_weight(9)), 0.9);
}

struct PixelCase {
    int level;
    gray centre;
    std::int32_t sum;  // of the nine samples, centre included
    gray maxval;
    gray expected;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << "level " << c.level << " centre " << c.centre << " sum " << c.sum << " maxval " << c.maxval;
}

class PixelRule : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelRule, GivesTheStatedSample) {
    const PixelCase& p = GetParam();
    const float w = level_weight(p.level);
    EXPECT_EQ(enhance_pixel(p.centre, p.sum, w, weight_complement(w), p.maxval), p.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelRule,
                         testing::Values(
                             // Centre 100 among eight 90s.
                             PixelCase{9, 100, 100 + 8 * 90, 255, 180}, PixelCase{5, 100, 100 + 8 * 90, 255, 109},
                             PixelCase{1, 100, 100 + 8 * 90, 255, 101},
                             // Centre 100 among eight 200s: clamped at 0 at level 9.
                             PixelCase{9, 100, 100 + 8 * 200, 255, 0}, PixelCase{5, 100, 100 + 8 * 200, 255, 11},
                             PixelCase{1, 100, 100 + 8 * 200, 255, 90},
                             // Centre 255 among zeros stays at maxval at every level.
                             PixelCase{1, 255, 255, 255, 255}, PixelCase{5, 255, 255, 255, 255},
                             PixelCase{9, 255, 255, 255, 255},
                             // The 4x3 image 10 10 10 10 / 10 50 10 10 / 10 10 10 10: columns 1 and 2.
                             PixelCase{1, 50, 8 * 10 + 50, 255, 54}, PixelCase{1, 10, 8 * 10 + 50, 255, 10},
                             PixelCase{5, 50, 8 * 10 + 50, 255, 86}, PixelCase{5, 10, 8 * 10 + 50, 255, 6},
                             PixelCase{9, 50, 8 * 10 + 50, 255, 255}, PixelCase{9, 10, 8 * 10 + 50, 255, 0},
                             // Level 2 at a rounding boundary: 2 2 2 / 2 4 2 / 2 2 0 and 1 1 1 / 1 3 1 / 1 0 0.
                             PixelCase{2, 4, 18, 255, 4}, PixelCase{2, 3, 9, 255, 3},
                             // The clamp compares with maxval itself, not with 255.
                             PixelCase{9, 7, 7, 7, 7}, PixelCase{9, 60000, 60000 * 9 - 10000, 65535, 65535},
                             PixelCase{9, 1, 1, 1, 1}));

// The level-2 cases tell the exact rule from its near misses: a weight held
// in double precision, or single-precision arithmetic, lands on the other
// side of the rounding boundary.
TEST(PixelRule, LevelTwoCasesCatchInexactArithmetic) {
    const double exact_tenths = 0.2;
    EXPECT_EQ(static_cast<int>((4 - 18 * exact_tenths / 9) / (1 - exact_tenths) + 0.5), 5);
    const float w = level_weight(2), c = weight_complement(w);
    EXPECT_EQ(static_cast<int>((3.0f - 9.0f * w / 9.0f) / c + 0.5f), 4);
}

// A flat neighbourhood has nothing to enhance: every value at every maxval
// boundary and every level comes back unchanged.
TEST(PixelRule, FlatNeighbourhoodIsUnchangedOverTheWholeRange) {
    for (int level = 1; level <= 9; ++level) {
        const float w = level_weight(level), c = weight_complement(w);
        for (gray v = 0; v <= GRAYMAP_MAX_MAXVAL; ++v)
            ASSERT_EQ(enhance_pixel(v, static_cast<std::int32_t>(9 * v), w, c, GRAYMAP_MAX_MAXVAL), v)
                << "level " << level << " value " << v;
    }
}

// The extremes of the sum at the largest maxval stay inside 0..maxval.
TEST(PixelRule, ExtremesClampToTheRange) {
    for (int level = 1; level <= 9; ++level) {
        const float w = level_weight(level), c = weight_complement(w);
        EXPECT_EQ(enhance_pixel(0, 8 * 65535, w, c, 65535), 0u) << level;
        EXPECT_EQ(enhance_pixel(65535, 65535, w, c, 65535), 65535u) << level;
    }
}

}  // namespace
