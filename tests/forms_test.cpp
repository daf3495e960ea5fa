// The families of fast forms as a whole: each runs, for any processor, the
// last of its forms that the processor has; every raw sample form, each run
// alone, converts every value as the baseline does; and every plain text
// form takes what the reader's loop would take. (The row forms are held to
// the rule in rows_test.cpp.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "forms.h"
#include "graymap_support.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "rows.h"

using namespace edgeboost_internal;
using namespace graymap_internal;

namespace {

// Every combination of features, as a processor might have it.
std::vector<unsigned> every_processor() {
    std::vector<unsigned> all;
    for (unsigned features = 0; features < (1u << CPU_FEATURE_COUNT); ++features) all.push_back(features);
    return all;
}

// Each family's table walked the same way: for any processor, the family
// runs the last form the processor runs, the baseline, which needs nothing,
// where it runs no other.
template <class Functions>
void expect_the_last_runnable_form(const FastForm<Functions>* forms, int count, unsigned features) {
    EXPECT_EQ(forms[0].needs, 0u) << forms[0].name;
    int last = 0;
    for (int i = 0; i < count; ++i)
        if (form_runs(forms[i], features)) last = i;
    EXPECT_EQ(&fastest_form(forms, count, features), &forms[last]);
    EXPECT_TRUE(cpu_has(forms[last].needs, features));
}

TEST(Dispatch, EachFamilyRunsTheLastFormAProcessorHas) {
    for (unsigned features : every_processor()) {
        SCOPED_TRACE("features " + std::to_string(features));
        expect_the_last_runnable_form(ROW_FORMS, ROW_FORM_COUNT, features);
        expect_the_last_runnable_form(RAW_SAMPLE_FORMS, RAW_SAMPLE_FORM_COUNT, features);
        expect_the_last_runnable_form(PLAIN_TEXT_FORMS, PLAIN_TEXT_FORM_COUNT, features);
    }
}

// What this processor runs, said for the log of every run, so that a run
// under an emulated processor shows which forms it met.
TEST(Dispatch, ThisProcessorRunsFormsItHas) {
    const unsigned features = cpu_features();
    std::string names;
    for (int i = 0; i < CPU_FEATURE_COUNT; ++i)
        if (features & (1u << i)) names += std::string(" ") + CPU_FEATURE_NAMES[i];
    std::printf("this processor has:%s\n", names.c_str());
    std::printf("rows: %s\n", fastest_form(ROW_FORMS, ROW_FORM_COUNT).name);
    std::printf("raw samples: %s\n", fastest_form(RAW_SAMPLE_FORMS, RAW_SAMPLE_FORM_COUNT).name);
    std::printf("plain text: %s\n", fastest_form(PLAIN_TEXT_FORMS, PLAIN_TEXT_FORM_COUNT).name);
    EXPECT_TRUE(cpu_has(fastest_form(ROW_FORMS, ROW_FORM_COUNT).needs, features));
}

// Under an emulated processor the features found are the ones its model
// has, which the environment names (EDGEBOOST_EXPECTED_CPU_FEATURES, as
// "sse2,popcnt"): a wrong bit of the processor's answer shows there, where
// a real processor that sets both bits would hide it.
TEST(Dispatch, TheProcessorHasTheFeaturesItsModelHas) {
    const char* expected = std::getenv("EDGEBOOST_EXPECTED_CPU_FEATURES");
    if (expected == nullptr) GTEST_SKIP() << "no processor model is named";
    std::string found;
    for (int i = 0; i < CPU_FEATURE_COUNT; ++i)
        if (cpu_features() & (1u << i)) found += (found.empty() ? "" : ",") + std::string(CPU_FEATURE_NAMES[i]);
    EXPECT_EQ(found, expected);
}

class EachRawSampleForm : public testing::TestWithParam<int> {
  protected:
    const RawSampleFunctions& form() const { return *RAW_SAMPLE_FORMS[GetParam()].functions; }
    const RawSampleFunctions& baseline() const { return *RAW_SAMPLE_FORMS[0].functions; }
    void SetUp() override {
        const RawSampleForm& tested = RAW_SAMPLE_FORMS[GetParam()];
        if (!form_runs(tested)) GTEST_SKIP() << why_not_run(tested.functions != nullptr, tested.needs);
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

// Each form of the fast path takes numbers exactly as the reader's loop
// would, stops where the loop must go on (never inside a number), never
// looks past the text (the copy is exactly its size, for the address
// sanitizer), and, but for the baseline, which takes nothing, on text it can
// read takes every sample up to a few dozen bytes from the end.
void takes_what_the_loop_would_take(TextToSamples form, bool takes_all_it_can) {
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
        if (takes_all_it_can && only_valid && taken < wanted && text.size() > 100) {
            const std::size_t before = numbers_in(text.substr(0, text.size() - 100), maxval).size();
            EXPECT_GE(taken + 1, before) << "round " << round << " stopped early";
        }
    }
}

TEST(PlainFastPath, EveryFormTakesWhatTheLoopWouldTake) {
    for (int i = 0; i < PLAIN_TEXT_FORM_COUNT; ++i) {
        const PlainTextForm& form = PLAIN_TEXT_FORMS[i];
        SCOPED_TRACE(form.name);
        if (!form_runs(form)) {
            std::printf("[ skipped  ] the %s plain text form: %s\n", form.name,
                        why_not_run(form.functions != nullptr, form.needs).c_str());
            continue;
        }
        takes_what_the_loop_would_take(form.functions->samples_from_text, i > 0);
    }
}

// The AVX-512 form is compiled for POPCNT, LZCNT and BMI as well: a CPU, or
// a virtual machine, that hides any of them must not run it.
TEST(PlainFastPath, TheAvx512FormRunsOnlyWithEveryFeatureItIsBuiltFor) {
    const PlainTextForm& form = PLAIN_TEXT_FORMS[PLAIN_TEXT_FORM_COUNT - 1];
    ASSERT_STREQ(form.name, "avx512");
    const unsigned all = CPU_AVX512F | CPU_AVX512BW | CPU_POPCNT | CPU_LZCNT | CPU_BMI;
    if (form.functions == nullptr) GTEST_SKIP() << "this build has no AVX-512 form";
    EXPECT_TRUE(form_runs(form, all));
    for (unsigned feature : {CPU_AVX512F, CPU_AVX512BW, CPU_POPCNT, CPU_LZCNT, CPU_BMI})
        EXPECT_FALSE(form_runs(form, all & ~feature)) << "without feature bit " << feature;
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

}  // namespace
