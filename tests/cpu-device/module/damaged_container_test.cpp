// Damaged containers: each fails with its own error and a message that says where,
// and leaves the caller's FatBinary as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "fixture_files.h"
#include "module/fatbin.h"

namespace cpudev::module {
namespace {

// Field offsets (container header, then the first entry's header at 0x10).
constexpr size_t kContainerVersion = 0x04, kContainerHeaderSize = 0x06, kContainerSize = 0x08;
constexpr size_t kEntry = 0x10;
constexpr size_t kEntryHeaderSize = kEntry + 0x04, kEntryPayloadSize = kEntry + 0x08,
                 kEntryCompressedSize = kEntry + 0x10, kEntryFlags = kEntry + 0x28,
                 kEntryUncompressedSize = kEntry + 0x38;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

using Bytes = std::vector<uint8_t>;

template <typename T>
T peek(const Bytes& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <typename T>
void poke(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
// Damage that moves one field by `delta`.
template <typename T>
std::function<void(Bytes&)> shift(size_t at, int64_t delta) {
  return [=](Bytes& b) { poke<T>(b, at, static_cast<T>(peek<T>(b, at) + delta)); };
}
size_t payloadStart(const Bytes& b) { return kEntry + peek<uint32_t>(b, kEntryHeaderSize); }

struct Damage {
  std::string name;
  std::string fixture;  // ptx_only_<fixture>.fatbin: one PTX entry at 0x10
  std::function<void(Bytes&)> apply;
  ErrorCode code;
  std::string said;  // part of the message
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const std::string kAtEntry0 = "entry 0 at offset 0x10: ";

const Damage kDamages[] = {
    {"EmptyInput", "plain", [](Bytes& b) { b.clear(); }, ErrorCode::BadContainer,
     "truncated header: 0 bytes"},
    {"TruncatedContainerHeader", "plain", [](Bytes& b) { b.resize(10); },
     ErrorCode::BadContainer, "truncated header: 10 bytes"},
    {"BadContainerMagic", "plain", [](Bytes& b) { b[3] ^= 0xFF; }, ErrorCode::BadContainer,
     "bad magic 0x4555ed50 at offset 0x0"},
    {"UnknownContainerVersion", "plain", [](Bytes& b) { poke<uint16_t>(b, kContainerVersion, 2); },
     ErrorCode::BadContainer, "unsupported version 2"},
    {"ContainerHeaderTooSmall", "plain",
     [](Bytes& b) { poke<uint16_t>(b, kContainerHeaderSize, 8); }, ErrorCode::BadContainer,
     "header size 8 at offset 0x6"},
    {"ContainerSizePastEnd", "plain", [](Bytes& b) { b.pop_back(); }, ErrorCode::BadContainer,
     "at offset 0x8 runs past"},
    {"ContainerSizeOverflows", "plain", [](Bytes& b) { poke(b, kContainerSize, kMax64); },
     ErrorCode::BadContainer, "at offset 0x8 runs past"},
    {"EntryHeaderTruncated", "plain", [](Bytes& b) { poke<uint64_t>(b, kContainerSize, 0x20); },
     ErrorCode::BadContainer, kAtEntry0 + "truncated header: 32 bytes left"},
    {"EntryHeaderSizeTooSmall", "plain", [](Bytes& b) { poke<uint32_t>(b, kEntryHeaderSize, 8); },
     ErrorCode::BadContainer, kAtEntry0 + "header size 8 is below"},
    {"EntryHeaderSizePastEnd", "plain",
     [](Bytes& b) { poke<uint32_t>(b, kEntryHeaderSize, 0xFFFFFFF0u); }, ErrorCode::BadContainer,
     kAtEntry0 + "header size 4294967280 runs past"},
    {"EntryPayloadPastEnd", "plain",
     shift<uint64_t>(kEntryPayloadSize, 8),
     ErrorCode::BadContainer, kAtEntry0 + "payload size"},
    {"EntryPayloadOverflows", "plain", [](Bytes& b) { poke(b, kEntryPayloadSize, kMax64); },
     ErrorCode::BadContainer, kAtEntry0 + "payload size 18446744073709551615 runs past"},
    {"BothCompressions", "zstd",
     [](Bytes& b) { poke(b, kEntryFlags, peek<uint64_t>(b, kEntryFlags) | 0x2000); },
     ErrorCode::BadContainer, kAtEntry0 + "flags 0xa011 name both"},
    {"CompressedSizePastPayload", "zstd",
     [](Bytes& b) {
       poke<uint32_t>(b, kEntryCompressedSize, peek<uint32_t>(b, kEntryPayloadSize) + 1);
     },
     ErrorCode::BadContainer, kAtEntry0 + "compressed size"},
    {"CompressedSizeZero", "zstd", [](Bytes& b) { poke<uint32_t>(b, kEntryCompressedSize, 0); },
     ErrorCode::BadContainer, kAtEntry0 + "compressed size 0"},
    {"MissingUncompressedSize", "lz4",
     [](Bytes& b) { poke<uint64_t>(b, kEntryUncompressedSize, 0); }, ErrorCode::BadContainer,
     kAtEntry0 + "compressed entry without an uncompressed size"},
    {"HugeUncompressedSize", "zstd",
     [](Bytes& b) { poke<uint64_t>(b, kEntryUncompressedSize, kMaxDecompressedBytes + 1); },
     ErrorCode::Decompression, kAtEntry0 + "uncompressed size 1073741825 exceeds the limit"},
    {"ZstdSizeDisagreesWithFrame", "zstd",
     shift<uint64_t>(kEntryUncompressedSize, 1),
     ErrorCode::Decompression, kAtEntry0 + "zstd payload: the zstd frame holds"},
    {"ZstdBadMagic", "zstd", [](Bytes& b) { b[payloadStart(b)] ^= 0xFF; },
     ErrorCode::Decompression, kAtEntry0 + "zstd payload: not a zstd frame"},
    // The first block header follows the 4-byte magic, the descriptor byte and the
    // 2-byte content size nvcc writes; block type 3 is reserved.
    {"ZstdReservedBlockType", "zstd", [](Bytes& b) { b[payloadStart(b) + 7] |= 0x06; },
     ErrorCode::Decompression, kAtEntry0 + "zstd payload: damaged zstd frame"},
    {"ZstdFrameCutShort", "zstd",
     shift<uint32_t>(kEntryCompressedSize, -1),
     ErrorCode::Decompression, kAtEntry0 + "zstd payload: damaged zstd frame"},
    {"ZstdFedThePadding", "zstd",
     [](Bytes& b) {
       // Eight more bytes of padding after the frame, one of them fed to the decoder.
       const uint64_t payload = peek<uint64_t>(b, kEntryPayloadSize);
       b.insert(b.begin() + payloadStart(b) + payload, 8, 0);
       poke(b, kEntryPayloadSize, payload + 8);
       poke(b, kContainerSize, peek<uint64_t>(b, kContainerSize) + 8);
       poke(b, kEntryCompressedSize, peek<uint32_t>(b, kEntryCompressedSize) + 1);
     },
     ErrorCode::Decompression, kAtEntry0 + "zstd payload: the zstd frame is"},
    {"Lz4SizeTooSmall", "lz4",
     shift<uint64_t>(kEntryUncompressedSize, -1),
     ErrorCode::Decompression, kAtEntry0 + "LZ4 payload: damaged LZ4 block"},
    {"Lz4SizeTooLarge", "lz4",
     shift<uint64_t>(kEntryUncompressedSize, 1),
     ErrorCode::Decompression, kAtEntry0 + "LZ4 payload:"},
    {"Lz4ImpossibleRatio", "lz4",
     [](Bytes& b) {
       poke<uint64_t>(b, kEntryUncompressedSize, peek<uint32_t>(b, kEntryCompressedSize) * 300ull);
     },
     ErrorCode::Decompression, kAtEntry0 + "LZ4 payload: an LZ4 block of"},
    // A first token claiming far more literals than the block holds.
    {"Lz4LiteralsPastTheBlock", "lz4",
     [](Bytes& b) { std::memset(b.data() + payloadStart(b), 0xFF, 12); },
     ErrorCode::Decompression, kAtEntry0 + "LZ4 payload: damaged LZ4 block"},
};

class DamagedContainerTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedContainerTest, FailsWithItsErrorAndSaysWhere) {
  Bytes bytes = testing::readFixtureBytes("ptx_only_" + GetParam().fixture + ".fatbin");
  GetParam().apply(bytes);
  FatBinary binary;
  binary.entries.push_back({EntryKind::MachineCode, 1234, 0, 0, false});
  // An exact-size heap copy, so that ASan sees any read past the end.
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  Status status = readContainer(copy.get(), bytes.size(), binary);
  EXPECT_EQ(status.code, GetParam().code) << status.message;
  EXPECT_NE(status.message.find(GetParam().said), std::string::npos) << status.message;
  ASSERT_EQ(binary.entries.size(), 1u) << "a failed read must leave its output alone";
  EXPECT_EQ(binary.entries[0].architecture, 1234u);
  EXPECT_TRUE(binary.ptx.empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedContainerTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

TEST(DamagedContainer, EveryTruncationIsRefused) {
  const Bytes full = testing::readFixtureBytes("ptx_only_zstd.fatbin");
  for (size_t size = 0; size < full.size(); ++size) {
    auto copy = std::make_unique<uint8_t[]>(size + 1);
    std::memcpy(copy.get(), full.data(), size);
    FatBinary binary;
    EXPECT_EQ(readContainer(copy.get(), size, binary).code, ErrorCode::BadContainer) << size;
  }
}

// A container of two copies of one PTX entry, the second named in messages by its
// own index and offset.
class TwoEntryContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes one = testing::readFixtureBytes("ptx_only_plain.fatbin");
    entryBytes_ = one.size() - kEntry;
    bytes_ = one;
    bytes_.insert(bytes_.end(), one.begin() + kEntry, one.end());
    poke<uint64_t>(bytes_, kContainerSize, 2 * entryBytes_);
  }
  Bytes bytes_;
  size_t entryBytes_ = 0;
};

TEST_F(TwoEntryContainerTest, ReadsBothEntries) {
  FatBinary binary;
  Status status = readContainer(bytes_.data(), bytes_.size(), binary);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_EQ(binary.ptx.size(), 2u);
  EXPECT_EQ(binary.ptx[0].text, binary.ptx[1].text);
  EXPECT_EQ(testing::normalisePtx(binary.ptx[1].text),
            testing::normalisePtx(testing::readFixtureText(
                "kernels_" + std::to_string(testing::kOldArch) + ".ptx")));
}

TEST_F(TwoEntryContainerTest, NamesTheDamagedSecondEntry) {
  const size_t second = kEntry + entryBytes_;
  poke<uint32_t>(bytes_, second + 0x04, 0x20);
  FatBinary binary;
  Status status = readContainer(bytes_.data(), bytes_.size(), binary);
  EXPECT_EQ(status.code, ErrorCode::BadContainer);
  char where[64];
  std::snprintf(where, sizeof where, "entry 1 at offset 0x%zx: header size 32", second);
  EXPECT_NE(status.message.find(where), std::string::npos) << status.message;
}

TEST_F(TwoEntryContainerTest, IgnoresBytesAfterTheContainer) {
  bytes_.resize(bytes_.size() + 100, 0xEE);
  FatBinary binary;
  Status status = readContainer(bytes_.data(), bytes_.size(), binary);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(binary.ptx.size(), 2u);
}

}  // namespace
}  // namespace cpudev::module
