// The families of fast forms as a whole: each runs, for any processor, the
// last of its forms that the processor has; and every raw sample form,
// each run alone, converts every value as the baseline does. (The row
// forms are held to the rule in rows_test.cpp, the plain text forms to the
// reader's loop in graymap_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "forms.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "rows.h"

namespace {

// Every combination of features, as a processor might have it.
std::vector<unsigned> every_processor() {
    std::vector<unsigned> all;
    for (unsigned features = 0; features < (1u << CPU_FEATURE_COUNT); ++features) all.push_back(features);
    return all;
}

// The index of the last entry a processor with these features runs, or -1.
template <class Form, class Runs>
int last_runnable(const Form* forms, int count, unsigned features, Runs runs) {
    int last = -1;
    for (int i = 0; i < count; ++i)
        if (runs(forms[i], features)) last = i;
    return last;
}

TEST(Dispatch, EachFamilyRunsTheLastFormAProcessorHas) {
    for (unsigned features : every_processor()) {
        SCOPED_TRACE("features " + std::to_string(features));
        const int row = last_runnable(ROW_FORMS, ROW_FORM_COUNT, features,
                                      [](const RowForm& form, unsigned f) { return row_function(form, f) != nullptr; });
        ASSERT_GE(row, 0);
        EXPECT_EQ(fastest_row_function(features), ROW_FORMS[row].function);
        EXPECT_TRUE(cpu_has(ROW_FORMS[row].needs, features));
        const int raw =
            last_runnable(RAW_SAMPLE_FORMS, RAW_SAMPLE_FORM_COUNT, features,
                          [](const RawSampleForm& form, unsigned f) { return raw_sample_form_runs(form, f); });
        ASSERT_GE(raw, 0);
        EXPECT_EQ(&fastest_raw_sample_form(features), &RAW_SAMPLE_FORMS[raw]);
        EXPECT_TRUE(cpu_has(RAW_SAMPLE_FORMS[raw].needs, features));
    }
    // The plain loop and the baseline run everywhere.
    EXPECT_EQ(ROW_FORMS[0].needs, 0u);
    EXPECT_EQ(RAW_SAMPLE_FORMS[0].needs, 0u);
}

// What this processor runs, said for the log of every run, so that a run
// under an emulated processor shows which forms it met.
TEST(Dispatch, ThisProcessorRunsFormsItHas) {
    const unsigned features = cpu_features();
    std::string names;
    for (int i = 0; i < CPU_FEATURE_COUNT; ++i)
        if (features & (1u << i)) names += std::string(" ") + CPU_FEATURE_NAMES[i];
    std::printf("this processor has:%s\n", names.c_str());
    for (int i = 0; i < ROW_FORM_COUNT; ++i)
        if (ROW_FORMS[i].function == fastest_row_function()) std::printf("rows: %s\n", ROW_FORMS[i].name);
    std::printf("raw samples: %s\n", fastest_raw_sample_form().name);
    for (int i = 0; i < PLAIN_TEXT_FORM_COUNT; ++i)
        if (plain_text_form_runs(PLAIN_TEXT_FORMS[i])) std::printf("plain text: %s runs\n", PLAIN_TEXT_FORMS[i].name);
    EXPECT_TRUE(cpu_has(fastest_raw_sample_form().needs, features));
}

class EachRawSampleForm : public testing::TestWithParam<int> {
  protected:
    const RawSampleForm& form() const { return RAW_SAMPLE_FORMS[GetParam()]; }
    const RawSampleForm& baseline() const { return RAW_SAMPLE_FORMS[0]; }
    void SetUp() override {
        if (!raw_sample_form_runs(form())) GTEST_SKIP() << why_not_run(form().from_bytes != nullptr, form().needs);
    }
};

// Rows of every width up to a few vector lengths and a long one, with
// every value a sample size holds, at maxvals of whole bytes and between
// them: the same samples, bytes and first sample above maxval as the
// baseline's, at every place a sample above maxval may stand.
TEST_P(EachRawSampleForm, ConvertsEveryValueAsTheBaselineDoes) {
    std::mt19937 random(17);
    for (int bytes_per_sample : {1, 2}) {
        const gray largest = bytes_per_sample == 1 ? 255 : 65535;
        std::vector<int> widths;
        for (int width = 0; width <= 70; ++width) widths.push_back(width);
        widths.push_back(static_cast<int>(largest) + 1);
        for (gray maxval : {largest / 2, largest - 1, largest}) {
            for (int width : widths) {
                SCOPED_TRACE("bytes " + std::to_string(bytes_per_sample) + ", maxval " + std::to_string(maxval) +
                             ", width " + std::to_string(width));
                const std::size_t n = static_cast<std::size_t>(width);
                // Every value once in the long row, random ones in short rows.
                std::vector<unsigned char> bytes(n * bytes_per_sample);
                for (std::size_t x = 0; x < n; ++x) {
                    const gray value = n == largest + 1 ? static_cast<gray>(x) : random() % (largest + 1);
                    if (bytes_per_sample == 1) {
                        bytes[x] = static_cast<unsigned char>(value);
                    } else {
                        bytes[2 * x] = static_cast<unsigned char>(value >> 8);
                        bytes[2 * x + 1] = static_cast<unsigned char>(value);
                    }
                }
                std::vector<gray> expected(n), got(n);
                const std::size_t expected_above =
                    baseline().from_bytes(bytes.data(), expected.data(), n, bytes_per_sample, maxval);
                ASSERT_EQ(form().from_bytes(bytes.data(), got.data(), n, bytes_per_sample, maxval), expected_above);
                ASSERT_EQ(got, expected);
                // Back to bytes, where every sample within maxval must come out
                // as it went in; the first above it is named.
                std::vector<unsigned char> written(bytes.size()), baseline_written(bytes.size());
                const std::size_t above = form().to_bytes(got.data(), written.data(), n, bytes_per_sample, maxval);
                ASSERT_EQ(above, baseline().to_bytes(got.data(), baseline_written.data(), n, bytes_per_sample, maxval));
                ASSERT_EQ(above, expected_above);
                if (above == n) {
                    ASSERT_EQ(written, bytes);
                }
                ASSERT_EQ(form().first_above(got.data(), n, maxval), expected_above);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, EachRawSampleForm, testing::Range(0, RAW_SAMPLE_FORM_COUNT),
                         [](const testing::TestParamInfo<int>& info) { return RAW_SAMPLE_FORMS[info.param].name; });

}  // namespace
