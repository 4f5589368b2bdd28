#include "module/decompress.h"

#include <lz4.h>
#include <zstd.h>

#include <climits>
#include <memory>

namespace cpudev::module {
namespace {

Status failure(const std::string& where, const std::string& what) {
  return Status::failure(ErrorCode::Decompression, where + ": " + what);
}

// "<what> <actual> bytes but the entry header says <stated>"
Status disagrees(const std::string& where, const std::string& what, size_t actual,
                 size_t stated) {
  return failure(where, what + " " + std::to_string(actual) +
                            " bytes but the entry header says " + std::to_string(stated));
}

// Not zero-filled: a frame that lies about its size costs address space, not memory.
std::unique_ptr<char[]> uninitialised(size_t size) {
  return std::unique_ptr<char[]>(new char[size == 0 ? 1 : size]);
}

}  // namespace

Status decompressZstd(const uint8_t* data, size_t compressedSize, size_t uncompressedSize,
                      const std::string& where, std::string& out) {
  // nvcc writes the content size into the frame; a frame that disagrees with the entry
  // header is damaged, and refusing it here avoids allocating for a size nobody produced.
  unsigned long long declared = ZSTD_getFrameContentSize(data, compressedSize);
  if (declared == ZSTD_CONTENTSIZE_ERROR) {
    return failure(where, "not a zstd frame (" + std::to_string(compressedSize) + " bytes)");
  }
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != uncompressedSize) {
    return disagrees(where, "the zstd frame holds", declared, uncompressedSize);
  }
  size_t frameSize = ZSTD_findFrameCompressedSize(data, compressedSize);
  if (ZSTD_isError(frameSize)) {
    return failure(where, std::string("damaged zstd frame: ") + ZSTD_getErrorName(frameSize));
  }
  if (frameSize != compressedSize) {
    return disagrees(where, "the zstd frame is", frameSize, compressedSize);
  }
  auto buffer = uninitialised(uncompressedSize);
  size_t produced = ZSTD_decompress(buffer.get(), uncompressedSize, data, compressedSize);
  if (ZSTD_isError(produced)) {
    return failure(where, std::string("damaged zstd frame: ") + ZSTD_getErrorName(produced));
  }
  if (produced != uncompressedSize) {
    return disagrees(where, "the zstd frame expands to", produced, uncompressedSize);
  }
  out.assign(buffer.get(), produced);
  return Status::success();
}

Status decompressLz4(const uint8_t* data, size_t compressedSize, size_t uncompressedSize,
                     const std::string& where, std::string& out) {
  if (compressedSize > INT_MAX || uncompressedSize > INT_MAX) {
    return failure(where, "LZ4 block too large (" + std::to_string(compressedSize) + " -> " +
                              std::to_string(uncompressedSize) + " bytes)");
  }
  // One LZ4 sequence of n input bytes yields at most about 255 n output bytes, so a
  // larger claim is damage, found before allocating for it.
  if (uncompressedSize > compressedSize * 255 + 64) {
    return failure(where, "an LZ4 block of " + std::to_string(compressedSize) +
                              " bytes cannot expand to " + std::to_string(uncompressedSize));
  }
  auto buffer = uninitialised(uncompressedSize);
  int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(data), buffer.get(),
                                     static_cast<int>(compressedSize),
                                     static_cast<int>(uncompressedSize));
  if (produced < 0) {
    return failure(where, "damaged LZ4 block (" + std::to_string(compressedSize) + " bytes)");
  }
  if (static_cast<size_t>(produced) != uncompressedSize) {
    return disagrees(where, "the LZ4 block expands to", produced, uncompressedSize);
  }
  out.assign(buffer.get(), static_cast<size_t>(produced));
  return Status::success();
}

}  // namespace cpudev::module
