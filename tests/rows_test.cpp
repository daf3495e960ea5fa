// Every form of the row computation this processor runs gives exactly the
// samples of the readable pixel rule: exhaustively for maxvals up to 255,
// which is the proof of the forms' whole-number arithmetic there, and by
// dense sweeps around the rounding boundaries and random cases above. The
// forms this processor cannot run are named, with the reason.
#include "rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "forms.h"
#include "pixel_rule.h"
#include "spaced_pixels.h"

using namespace edgeboost_internal;
using namespace graymap_internal;

namespace {

// Every vector form this processor runs (the baseline is the rule's own
// loop); each of the others is named once, with why it is skipped.
const std::vector<const RowForm*>& forms_to_check() {
    static const std::vector<const RowForm*> forms = [] {
        for (int i = 0; i < ROW_FORM_COUNT; ++i)
            if (!form_runs(ROW_FORMS[i]))
                std::printf("[ skipped  ] the %s row form: %s\n", ROW_FORMS[i].name,
                            why_not_run(ROW_FORMS[i].functions != nullptr, ROW_FORMS[i].needs).c_str());
        std::vector<const RowForm*> vector_forms = runnable_forms();
        vector_forms.erase(vector_forms.begin());
        return vector_forms;
    }();
    return forms;
}

// Whether each case costs many times its native time, under an emulator or
// the sanitizers (EDGEBOOST_COSTLY_RUNS): then the tests of millions of
// cases take fewer, each standing for a kind.
bool costly_runs() {
    const char* costly = std::getenv("EDGEBOOST_COSTLY_RUNS");
    return costly != nullptr && std::strcmp(costly, "1") == 0;
}

// Runs every form on the pixels and compares each tested pixel with the
// readable rule, computed once for all forms.
void expect_every_form_gives_the_rule(SpacedPixels& pixels, gray maxval, int level) {
    const float w = level_weight(level), c = weight_complement(w);
    std::vector<gray> expected(pixels.count);
    for (int k = 0; k < pixels.count; ++k) expected[k] = enhance_pixel(pixels.centre(k), pixels.sum(k), w, c, maxval);
    for (const RowForm* form : forms_to_check()) {
        pixels.run(plan_rows(*form, level, maxval));
        for (int k = 0; k < pixels.count; ++k)
            if (pixels.result(k) != expected[k])
                FAIL() << form->name << ", maxval " << maxval << ", level " << level << ", centre " << pixels.centre(k)
                       << ", sum " << pixels.sum(k) << ": " << pixels.result(k) << " instead of " << expected[k];
    }
}

// The maxvals up to 255 that the next test takes. Every centre and sum that
// such samples allow is met at maxval 255; a smaller maxval changes only the
// clamp's top. So where every case costs many times its native time (under
// an emulator or the sanitizers, which set EDGEBOOST_COSTLY_RUNS), a few
// maxvals with tops of every kind stand for the rest.
std::vector<gray> small_maxvals() {
    if (costly_runs()) return {1, 2, 3, 7, 8, 100, 127, 128, 200, 254, 255};
    std::vector<gray> all;
    for (gray maxval = 1; maxval <= 255; ++maxval) all.push_back(maxval);
    return all;
}

// Where the baseline is the only form, it is the rule itself, and the
// minutes the next tests take under emulation prove nothing.
#define SKIP_WITHOUT_VECTOR_FORMS() \
    if (forms_to_check().empty()) GTEST_SKIP() << "no vector form on this processor"

// Rows of at least this many pixels, 384 columns, pass several times
// through the widest vector loop (48 columns to enter it, 32 a step), so
// that at the smallest maxvals too, whose sums are few, every form's vector
// loop meets the cases, not its plain tail alone.
constexpr int LEAST_PIXELS = 128;

// For every maxval up to 255, every centre, every neighbourhood sum the
// centre allows, and every level.
TEST(RowForms, EqualTheRuleForEverySmallMaxval) {
    SKIP_WITHOUT_VECTOR_FORMS();
    for (gray maxval : small_maxvals()) {
        const int sums = static_cast<int>(8 * maxval + 1);
        SpacedPixels pixels(std::max(sums, LEAST_PIXELS));
        for (gray v = 0; v <= maxval; ++v) {
            for (int k = 0; k < pixels.count; ++k) pixels.place(k, v, static_cast<std::int32_t>(v + k % sums), maxval);
            for (int level = 1; level <= 9; ++level) {
                expect_every_form_gives_the_rule(pixels, maxval, level);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Where the decimal weights put (v - S w / 9) / c + 0.5 exactly on an
// integer, the single-precision weight decides the sample: sweep every
// reachable sum within 3 of such boundaries, for many centres.
TEST(RowForms, EqualTheRuleAroundRoundingBoundaries) {
    SKIP_WITHOUT_VECTOR_FORMS();
    std::mt19937 random(7);
    for (gray maxval : {256u, 1000u, 4095u, 40000u, 65535u}) {
        for (int level = 1; level <= 9; ++level) {
            std::vector<std::pair<gray, std::int32_t>> cases;
            for (int i = 0; i < (costly_runs() ? 10000 : 40000); ++i) {
                const gray v = random() % (maxval + 1);
                // Unclamped result k: 2 (90 v - S N) = 9 (10 - N)(2k - 1), solved for S.
                const double k = static_cast<double>(random() % (maxval + 1));
                const double boundary = (90.0 * v - 4.5 * (10 - level) * (2 * k - 1)) / level;
                for (int d = -3; d <= 3; ++d) {
                    const double s = std::floor(boundary) + d;
                    if (s >= v && s <= v + 8.0 * maxval) cases.emplace_back(v, static_cast<std::int32_t>(s));
                }
            }
            SpacedPixels pixels(static_cast<int>(cases.size()));
            for (std::size_t i = 0; i < cases.size(); ++i)
                pixels.place(static_cast<int>(i), cases[i].first, cases[i].second, maxval);
            expect_every_form_gives_the_rule(pixels, maxval, level);
            if (HasFatalFailure()) return;
        }
    }
}

// Millions of random centres and sums over the whole range of large maxvals.
TEST(RowForms, EqualTheRuleOnRandomCases) {
    SKIP_WITHOUT_VECTOR_FORMS();
    std::mt19937 random(11);
    SpacedPixels pixels(100000);
    for (gray maxval : {256u, 1023u, 65535u}) {
        for (int round = 0; round < (costly_runs() ? 2 : 6); ++round) {
            for (int k = 0; k < pixels.count; ++k) {
                const gray v = random() % (maxval + 1);
                pixels.place(k, v, static_cast<std::int32_t>(v + random() % (8 * maxval + 1)), maxval);
            }
            for (int level = 1; level <= 9; ++level) {
                expect_every_form_gives_the_rule(pixels, maxval, level);
                if (HasFatalFailure()) return;
            }
        }
    }
}

class EachRowForm : public testing::TestWithParam<int> {
  protected:
    const RowForm& form = ROW_FORMS[GetParam()];
    void SetUp() override {
        if (!form_runs(form)) GTEST_SKIP() << why_not_run(form.functions != nullptr, form.needs);
    }
};

// Whole rows of every width up to a few vector lengths, and a wide one: the
// neighbourhood sums, the tails and the untouched first and last samples.
TEST_P(EachRowForm, EqualsTheBaselineOnWholeRows) {
    std::mt19937 random(13);
    std::vector<int> widths;
    for (int width = 1; width <= 70; ++width) widths.push_back(width);
    widths.push_back(8000);
    for (gray maxval : {1u, 255u, 65535u})
        for (int width : widths) {
            std::vector<gray> rows[3];
            for (auto& row : rows)
                for (int x = 0; x < width; ++x) row.push_back(random() % (maxval + 1));
            const int level = 1 + static_cast<int>(random() % 9);
            const RowPlan baseline = plan_rows(baseline_row_form(), level, maxval),
                          plan = plan_rows(form, level, maxval);
            std::vector<gray> expected(width, 0xdeadbeef), got(width, 0xdeadbeef);
            baseline.function(rows[0].data(), rows[1].data(), rows[2].data(), expected.data(), width, baseline);
            plan.function(rows[0].data(), rows[1].data(), rows[2].data(), got.data(), width, plan);
            ASSERT_EQ(got, expected) << "width " << width << " maxval " << maxval << " level " << level;
            EXPECT_EQ(got.front(), 0xdeadbeef);
            EXPECT_EQ(got.back(), 0xdeadbeef);
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, EachRowForm, testing::Range(0, ROW_FORM_COUNT),
                         [](const testing::TestParamInfo<int>& info) { return ROW_FORMS[info.param].name; });

}  // namespace
