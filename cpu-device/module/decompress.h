// The two compressions nvcc applies to fat-binary entries, through the system's zstd
// and LZ4 libraries. Both check the result against the size the entry header states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace cpudev::module {

// A zstd frame of exactly `compressedSize` bytes that must expand to exactly
// `uncompressedSize` bytes. `where` names the entry in error messages.
Status decompressZstd(const uint8_t* data, size_t compressedSize, size_t uncompressedSize,
                      const std::string& where, std::string& out);

// A raw LZ4 block (no frame), same contract.
Status decompressLz4(const uint8_t* data, size_t compressedSize, size_t uncompressedSize,
                     const std::string& where, std::string& out);

}  // namespace cpudev::module
