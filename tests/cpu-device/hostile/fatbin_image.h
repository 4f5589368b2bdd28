// A fat binary container built at compile time, so that it lies in the program's
// read-only data as nvcc's own do: one PTX entry, its text compressed as a zstd frame
// of one raw block (RFC 8878), with every field a damaged copy may change at a named
// offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hostile::fatbin {

constexpr uint32_t kContainerMagic = 0xBA55ED50;
constexpr int32_t kWrapperMagic = 0x466243B1;
constexpr uint64_t kFlagsAlways = 0x11;
constexpr uint64_t kFlagZstd = 0x8000;
constexpr uint64_t kFlagLz4 = 0x2000;

constexpr size_t kContainerHeaderBytes = 16;
constexpr size_t kEntryHeaderBytes = 0x50;
// Offsets in the image.
constexpr size_t kContainerSizeAt = 8;
constexpr size_t kEntry = kContainerHeaderBytes;
constexpr size_t kPayloadSizeAt = kEntry + 0x08;
constexpr size_t kCompressedSizeAt = kEntry + 0x10;
constexpr size_t kFlagsAt = kEntry + 0x28;
constexpr size_t kUncompressedSizeAt = kEntry + 0x38;
constexpr size_t kPayload = kEntry + kEntryHeaderBytes;
// In the zstd frame: magic, frame header descriptor, 2-byte content size, then the
// 3-byte header of the one block.
constexpr size_t kFrameOverhead = 4 + 1 + 2 + 3;
constexpr size_t kBlockHeaderAt = kPayload + 7;
constexpr size_t kBlockDataAt = kPayload + kFrameOverhead;

constexpr size_t padded(size_t bytes) { return (bytes + 7) / 8 * 8; }
constexpr size_t imageBytes(size_t textBytes) {
  return kPayload + padded(textBytes + kFrameOverhead);
}

template <size_t N>
struct alignas(8) Image {
  std::array<uint8_t, N> bytes{};

  constexpr void put(size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  constexpr uint64_t get(size_t at, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
    return value;
  }
};

// The container of `text` (its NUL is part of the compressed bytes, as nvcc has it).
template <size_t N>
constexpr Image<N> compressedPtxImage(std::string_view text) {
  const size_t textBytes = text.size() + 1;
  const size_t frameBytes = textBytes + kFrameOverhead;
  Image<N> image;
  image.put(0, kContainerMagic, 4);
  image.put(4, 1, 2);  // version
  image.put(6, kContainerHeaderBytes, 2);
  image.put(kContainerSizeAt, kEntryHeaderBytes + padded(frameBytes), 8);
  image.put(kEntry + 0x00, 1, 2);  // PTX
  image.put(kEntry + 0x04, kEntryHeaderBytes, 4);
  image.put(kPayloadSizeAt, padded(frameBytes), 8);
  image.put(kCompressedSizeAt, frameBytes, 4);
  image.put(kEntry + 0x18, 0, 2);  // PTX ISA 9.0
  image.put(kEntry + 0x1A, 9, 2);
  image.put(kEntry + 0x1C, 75, 4);
  image.put(kFlagsAt, kFlagsAlways | kFlagZstd, 8);
  image.put(kUncompressedSizeAt, textBytes, 8);

  image.put(kPayload, 0xFD2FB528, 4);
  image.put(kPayload + 4, 0x60, 1);  // one segment, 2-byte content size
  image.put(kPayload + 5, textBytes - 256, 2);
  image.put(kBlockHeaderAt, (textBytes << 3) | 1, 3);  // last block, raw
  for (size_t i = 0; i < text.size(); ++i) image.bytes[kBlockDataAt + i] = static_cast<uint8_t>(text[i]);
  return image;
}

// What nvcc's start-up code hands __cudaRegisterFatBinary.
struct Wrapper {
  int32_t magic;
  int32_t version;
  const void* container;
  const void* unused;
};

}  // namespace hostile::fatbin
