// Runs a fuzz target's own entry point on every committed seed and regression input,
// so that an input that once crashed keeps being tried in the ordinary test builds
// (and under the sanitizer build, with its checks).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsUnder(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path());
    }
  }
  return files;
}

void replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  // An exact-size copy: a read past its end is a sanitizer finding.
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  SCOPED_TRACE(file.string());
  EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

// The regressions folder is empty until a run finds something; the seeds never are.
// FUZZ_REPLAY_SUITE names the target, so that each replay has its own test name.
TEST(FUZZ_REPLAY_SUITE, SeedsAndRegressions) {
  const auto seeds = inputsUnder(FUZZ_SEEDS_DIR);
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << FUZZ_SEEDS_DIR;
  for (const auto& file : seeds) replay(file);
  for (const auto& file : inputsUnder(FUZZ_REGRESSIONS_DIR)) replay(file);
}

}  // namespace
