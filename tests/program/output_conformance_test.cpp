// What build/softmax-cpu prints: the softmax of 0, 1, ..., 1023 on one line.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "softmax_reference.h"
#include "text_lines.h"

namespace programtests {
namespace {

constexpr int kCount = 1024;
constexpr int kNumBlocks = 4;  // 1024 elements in blocks of 256

// One run for the whole suite: the program is deterministic and the cases only read.
class ProgramOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new ChildResult(runChild(SOFTMAX_CPU_PROGRAM));
    tokens_ = new std::vector<std::string>();
    // Blank-separated words of the text before its final newline; the blank after
    // the last number ends no word. Anything else out of place (an empty word, a
    // stray newline) stays in a word and fails the format cases.
    std::string out = run_->out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find(' ', start);
      if (end == std::string::npos) end = out.size();
      tokens_->push_back(out.substr(start, end - start));
      start = end + 1;
    }
  }
  static void TearDownTestSuite() {
    delete run_;
    delete tokens_;
  }

  // The run must have printed 1024 numbers for any per-element case to mean anything.
  void SetUp() override {
    ASSERT_TRUE(run_->exited && run_->exitCode == 0) << describe(*run_);
    ASSERT_EQ(tokens_->size(), static_cast<size_t>(kCount)) << describe(*run_);
  }

  static const std::string& token(int i) { return (*tokens_)[static_cast<size_t>(i)]; }
  static long double value(int i) { return std::strtold(token(i).c_str(), nullptr); }

  static ChildResult* run_;
  static std::vector<std::string>* tokens_;
};

ChildResult* ProgramOutput::run_ = nullptr;
std::vector<std::string>* ProgramOutput::tokens_ = nullptr;

TEST_F(ProgramOutput, IsOneLineOfNumbersEachFollowedByOneBlankAndNothingOnStderr) {
  EXPECT_EQ(run_->err, "");
  std::string rebuilt;
  for (std::string const& t : *tokens_) {
    EXPECT_FALSE(t.empty()) << "two separators in a row, or a leading blank";
    rebuilt += t + " ";
  }
  rebuilt += "\n";
  EXPECT_EQ(run_->out, rebuilt) << "expected \"n n ... n \\n\": one blank after each number, "
                                   "no leading blank, one newline at the very end";
  EXPECT_EQ(splitLines(run_->out).size(), 1u);
}

// The stream's default float format is printf's %g with six significant digits, so
// each token must be exactly what %g makes of the float it denotes (the nearest
// float to a six-digit decimal rounds back to that decimal).
TEST_F(ProgramOutput, EveryNumberIsInTheDefaultSixDigitFormat) {
  for (int i = 0; i < kCount; ++i) {
    float const f = std::strtof(token(i).c_str(), nullptr);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%g", static_cast<double>(f));
    EXPECT_EQ(token(i), formatted) << "element " << i;
  }
}

// The printed value is the device's float rounded to six significant digits: off by
// at most half a unit of the sixth digit; the device's float is off the exact value
// by at most the pipeline's bound (softmax_reference.h).
TEST_F(ProgramOutput, EveryElementAgreesWithTheExactSoftmaxToThePrintedPrecision) {
  std::vector<float> input(kCount);
  for (int i = 0; i < kCount; ++i) input[i] = static_cast<float>(i);
  SoftmaxReference const reference(input.data(), input.size(), kNumBlocks);
  int reported = 0;
  for (int i = 0; i < kCount; ++i) {
    long double const printed = value(i);
    long double printTolerance = 0;
    if (printed != 0) {
      int const decade = static_cast<int>(std::floor(std::log10(std::fabs(printed))));
      printTolerance = 0.5L * std::pow(10.0L, decade - 5) * (1 + 1e-9L);
    }
    SoftmaxReference::Element const expected = reference.at(static_cast<size_t>(i));
    long double const allowed = printTolerance + expected.allowedError;
    if (!(std::fabs(printed - expected.exact) <= allowed) && reported++ < 10) {
      ADD_FAILURE() << "element " << i << " printed " << token(i) << ", exact "
                    << static_cast<double>(expected.exact) << ", allowed difference "
                    << static_cast<double>(allowed);
    }
  }
  EXPECT_EQ(reported, 0);
}

TEST_F(ProgramOutput, ElementsBelowTheSmallestSubnormalPrintAsZero) {
  for (int i = 0; i <= 919; ++i) EXPECT_EQ(token(i), "0") << "element " << i;
}

TEST_F(ProgramOutput, SubnormalElementsPrintNonzeroInScientificNotation) {
  EXPECT_EQ(token(920), "1.4013e-45");  // 2^-149, the smallest positive float
  for (int i = 920; i <= 936; ++i) {
    EXPECT_NE(value(i), 0) << "element " << i << ": flushed to zero?";
    EXPECT_NE(token(i).find("e-"), std::string::npos) << "element " << i << ": " << token(i);
  }
}

TEST_F(ProgramOutput, ListedElementsPrintAsWorkedOut) {
  struct Listed {
    int index;
    const char* text;
  };
  // e^(i - 1023) / S with S = sum of e^-k, k = 0 ... 1023, at six digits; 1023 is
  // 1 - e^-1 = 0.6321206 and prints 0.63212 only if the device's value fell below
  // 0.6321205.
  Listed const listed[] = {
      {1010, "1.4288e-06"}, {1017, "0.00156687"}, {1022, "0.232544"}, {1023, "0.632121"}};
  for (Listed const& entry : listed) EXPECT_EQ(token(entry.index), entry.text) << entry.index;
}

TEST_F(ProgramOutput, NeverDecreasesAndSumsToOne) {
  long double sum = 0;
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) {
      EXPECT_LE(value(i - 1), value(i)) << "element " << i;
    }
    sum += value(i);
  }
  EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-5);
}

}  // namespace
}  // namespace programtests
