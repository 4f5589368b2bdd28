// Real fat binaries from nvcc, read back and compared with what nvcc and cuobjdump say
// they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "fixture_files.h"
#include "module/fatbin.h"

namespace cpudev::module {
namespace {

using testing::kNewArch;
using testing::kOldArch;

struct ExpectedEntry {
  EntryKind kind;
  uint32_t architecture;
  bool compressed;
  bool operator<(const ExpectedEntry& o) const {
    return std::tie(kind, architecture, compressed) <
           std::tie(o.kind, o.architecture, o.compressed);
  }
  bool operator==(const ExpectedEntry& o) const { return !(*this < o) && !(o < *this); }
};

struct FixtureCase {
  std::string variant;
  std::vector<ExpectedEntry> entries;   // what the nvcc options ask for, in any order
  std::map<uint32_t, std::string> ptx;  // architecture -> the `nvcc -ptx` reference file
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.variant; }

const std::string kOldPtx = "kernels_" + std::to_string(kOldArch) + ".ptx";
const std::string kNewPtx = "kernels_" + std::to_string(kNewArch) + ".ptx";
const std::string kOldDebugPtx = "kernels_" + std::to_string(kOldArch) + "_debug.ptx";
constexpr EntryKind kPtx = EntryKind::Ptx;
constexpr EntryKind kCode = EntryKind::MachineCode;

const FixtureCase kCases[] = {
    {"zstd", {{kCode, kOldArch, false}, {kPtx, kOldArch, true}}, {{kOldArch, kOldPtx}}},
    {"lz4", {{kCode, kOldArch, false}, {kPtx, kOldArch, true}}, {{kOldArch, kOldPtx}}},
    {"plain", {{kCode, kOldArch, false}, {kPtx, kOldArch, false}}, {{kOldArch, kOldPtx}}},
    // -G compresses the machine code too and writes longer entry headers.
    {"debug", {{kCode, kOldArch, true}, {kPtx, kOldArch, true}}, {{kOldArch, kOldDebugPtx}}},
    {"machine_code_only", {{kCode, kOldArch, false}}, {}},
    {"lto_only", {{EntryKind::LtoIr, kOldArch, true}}, {}},
    {"two_arch",
     {{kPtx, kOldArch, true}, {kCode, kNewArch, false}, {kPtx, kNewArch, true}},
     {{kOldArch, kOldPtx}, {kNewArch, kNewPtx}}},
    {"ptx_only_zstd", {{kPtx, kOldArch, true}}, {{kOldArch, kOldPtx}}},
    {"ptx_only_lz4", {{kPtx, kOldArch, true}}, {{kOldArch, kOldPtx}}},
    {"ptx_only_plain", {{kPtx, kOldArch, false}}, {{kOldArch, kOldPtx}}},
};

class FatbinFixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    bytes_ = testing::readFixtureBytes(GetParam().variant + ".fatbin");
    Status status = readContainer(bytes_.data(), bytes_.size(), binary_);
    ASSERT_TRUE(status.ok()) << status.message;
  }

  const PtxEntry* ptxFor(uint32_t architecture) const {
    for (const PtxEntry& entry : binary_.ptx) {
      if (entry.info.architecture == architecture) return &entry;
    }
    return nullptr;
  }

  std::vector<uint8_t> bytes_;
  FatBinary binary_;
};

TEST_P(FatbinFixtureTest, RecordsEveryEntryNvccWasAskedFor) {
  std::vector<ExpectedEntry> got;
  for (const EntryInfo& e : binary_.entries) got.push_back({e.kind, e.architecture, e.compressed});
  std::vector<ExpectedEntry> want = GetParam().entries;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(binary_.ptx.size(), GetParam().ptx.size());
}

TEST_P(FatbinFixtureTest, PtxIsWhatNvccWritesWithPtx) {
  for (const auto& [architecture, reference] : GetParam().ptx) {
    SCOPED_TRACE("compute_" + std::to_string(architecture));
    const PtxEntry* entry = ptxFor(architecture);
    ASSERT_NE(entry, nullptr);
    const std::string expected = testing::readFixtureText(reference);
    EXPECT_EQ(testing::normalisePtx(entry->text), testing::normalisePtx(expected));
    EXPECT_EQ(entry->text.find('\0'), std::string::npos);
    const auto [major, minor] = testing::declaredPtxVersion(expected);
    EXPECT_EQ(entry->info.ptxMajor, major);
    EXPECT_EQ(entry->info.ptxMinor, minor);
  }
}

TEST_P(FatbinFixtureTest, PtxIsByteForByteWhatCuobjdumpExtracts) {
  if (!testing::kHaveCuobjdump) GTEST_SKIP() << "cuobjdump is not installed";
  std::multimap<uint32_t, std::string> got;
  for (const PtxEntry& entry : binary_.ptx) got.emplace(entry.info.architecture, entry.text);
  EXPECT_EQ(got, testing::cuobjdumpPtx(GetParam().variant));
}

TEST_P(FatbinFixtureTest, SelectsTheNewestPtxOrExplainsHowToBuildOne) {
  const PtxEntry* selected = nullptr;
  Status status = selectPtx(binary_, selected);
  if (GetParam().ptx.empty()) {
    EXPECT_EQ(status.code, ErrorCode::NoPtx);
    const std::string arch = std::to_string(kOldArch);
    EXPECT_NE(status.message.find("arch=compute_" + arch + ",code=compute_" + arch),
              std::string::npos)
        << status.message;
    EXPECT_NE(status.message.find("_" + arch), std::string::npos) << status.message;
    return;
  }
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(selected->info.architecture, GetParam().ptx.rbegin()->first);
  EXPECT_EQ(selected, ptxFor(GetParam().ptx.rbegin()->first));
}

INSTANTIATE_TEST_SUITE_P(Nvcc, FatbinFixtureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.variant; });

}  // namespace
}  // namespace cpudev::module
