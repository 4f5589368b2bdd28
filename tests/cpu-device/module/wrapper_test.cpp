// The 24-byte wrapper a program registers, made by hand around nvcc's containers.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture_files.h"
#include "module/fatbin.h"
#include "module/image_bounds.h"

namespace cpudev::module {
namespace {

struct HandWrapper {
  uint32_t magic = 0x466243B1;
  uint32_t version = 1;
  const void* container = nullptr;
  const void* const* further = nullptr;
};
static_assert(sizeof(HandWrapper) == 24);

// A container in the test program's own read-only data whose header claims far more
// than the loaded image holds.
alignas(8) const uint8_t kOversizedImageContainer[32] = {
    0x50, 0xED, 0x55, 0xBA, 0x01, 0x00, 0x10, 0x00,  // magic, version 1, header 16
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // size 2^40
};

class WrapperTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> zstd_ = testing::readFixtureBytes("zstd.fatbin");
  std::vector<uint8_t> twoArch_ = testing::readFixtureBytes("two_arch.fatbin");
  std::vector<uint8_t> plain_ = testing::readFixtureBytes("ptx_only_plain.fatbin");

  static FatBinary direct(const std::vector<uint8_t>& bytes) {
    FatBinary binary;
    Status status = readContainer(bytes.data(), bytes.size(), binary);
    EXPECT_TRUE(status.ok()) << status.message;
    return binary;
  }

  // A version-2 wrapper around the zstd container and the given null-terminated list.
  Status readVersionTwo(const void* const* further, FatBinary& binary) const {
    HandWrapper wrapper;
    wrapper.version = 2;
    wrapper.container = zstd_.data();
    wrapper.further = further;
    return readFatBinary(&wrapper, binary);
  }

  static void expectSame(const FatBinary& got, const std::vector<FatBinary>& parts) {
    size_t entry = 0, ptx = 0;
    for (const FatBinary& part : parts) {
      for (const EntryInfo& e : part.entries) {
        ASSERT_LT(entry, got.entries.size());
        EXPECT_EQ(got.entries[entry].kind, e.kind);
        EXPECT_EQ(got.entries[entry].architecture, e.architecture);
        ++entry;
      }
      for (const PtxEntry& p : part.ptx) {
        ASSERT_LT(ptx, got.ptx.size());
        EXPECT_EQ(got.ptx[ptx++].text, p.text);
      }
    }
    EXPECT_EQ(entry, got.entries.size());
    EXPECT_EQ(ptx, got.ptx.size());
  }
};

TEST_F(WrapperTest, VersionOneReadsItsContainer) {
  HandWrapper wrapper;
  wrapper.container = zstd_.data();
  FatBinary binary;
  Status status = readFatBinary(&wrapper, binary);
  ASSERT_TRUE(status.ok()) << status.message;
  expectSame(binary, {direct(zstd_)});
}

TEST_F(WrapperTest, VersionTwoAppendsTheFurtherContainersInOrder) {
  const void* further[] = {twoArch_.data(), plain_.data(), nullptr};
  FatBinary binary;
  Status status = readVersionTwo(further, binary);
  ASSERT_TRUE(status.ok()) << status.message;
  expectSame(binary, {direct(zstd_), direct(twoArch_), direct(plain_)});
}

TEST_F(WrapperTest, VersionTwoWithoutAListReadsOneContainer) {
  FatBinary binary;
  ASSERT_TRUE(readVersionTwo(nullptr, binary).ok());
  expectSame(binary, {direct(zstd_)});
}

TEST_F(WrapperTest, RefusesDamagedWrappers) {
  struct Case {
    const char* name;
    HandWrapper wrapper;
    const char* said;
  };
  HandWrapper good;
  good.container = zstd_.data();
  HandWrapper badMagic = good, badVersion = good, noContainer = good;
  badMagic.magic = 0xBA55ED50;
  badVersion.version = 3;
  noContainer.container = nullptr;
  const Case cases[] = {
      {"bad magic", badMagic, "bad magic 0xba55ed50"},
      {"bad version", badVersion, "unsupported version 3"},
      {"no container", noContainer, "null container pointer"},
  };
  for (const Case& c : cases) {
    FatBinary binary;
    Status status = readFatBinary(&c.wrapper, binary);
    EXPECT_EQ(status.code, ErrorCode::BadWrapper) << c.name;
    EXPECT_NE(status.message.find(c.said), std::string::npos) << status.message;
  }
  FatBinary binary;
  EXPECT_EQ(readFatBinary(nullptr, binary).code, ErrorCode::BadWrapper);
}

TEST_F(WrapperTest, NamesTheDamagedFurtherContainer) {
  std::vector<uint8_t> damaged = plain_;
  damaged[0] ^= 1;
  const void* further[] = {twoArch_.data(), damaged.data(), nullptr};
  FatBinary binary;
  Status status = readVersionTwo(further, binary);
  EXPECT_EQ(status.code, ErrorCode::BadContainer);
  EXPECT_NE(status.message.find("further container 1: fat binary container: bad magic"),
            std::string::npos)
      << status.message;
  EXPECT_TRUE(binary.entries.empty());
}

TEST_F(WrapperTest, BoundsAContainerInTheImageByItsLoadedSegment) {
  HandWrapper wrapper;
  wrapper.container = kOversizedImageContainer;
  FatBinary binary;
  Status status = readFatBinary(&wrapper, binary);
  EXPECT_EQ(status.code, ErrorCode::BadContainer);
  EXPECT_NE(status.message.find("size 1099511627776 at offset 0x8 runs past"),
            std::string::npos)
      << status.message;
}

TEST(LoadedBytesAfter, KnowsTheImageAndNotTheHeap) {
  const auto inImage = loadedBytesAfter(kOversizedImageContainer);
  ASSERT_TRUE(inImage.has_value());
  EXPECT_GE(*inImage, sizeof kOversizedImageContainer);
  const auto nearEnd = loadedBytesAfter(kOversizedImageContainer + 8);
  ASSERT_TRUE(nearEnd.has_value());
  EXPECT_EQ(*inImage - *nearEnd, 8u);
  std::vector<uint8_t> heap(1 << 20);
  EXPECT_FALSE(loadedBytesAfter(heap.data()).has_value());
}

}  // namespace
}  // namespace cpudev::module
