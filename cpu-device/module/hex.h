// Offsets and magic numbers appear in error messages as 0x-prefixed hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cpudev::module {

inline std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace cpudev::module
