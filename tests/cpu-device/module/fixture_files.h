// The build-time fixtures (see CMakeLists.txt) and the independent views of their PTX.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/status.h"

namespace cpudev {
inline void PrintTo(ErrorCode code, std::ostream* os) { *os << nameOf(code); }
}  // namespace cpudev

namespace cpudev::module::testing {

constexpr uint32_t kOldArch = MODULE_OLD_ARCH;
constexpr uint32_t kNewArch = MODULE_NEW_ARCH;
constexpr bool kHaveCuobjdump = MODULE_HAVE_CUOBJDUMP;

std::string fixturePath(const std::string& name);
std::vector<uint8_t> readFixtureBytes(const std::string& name);
std::string readFixtureText(const std::string& name);

// PTX with comments removed, blanks within a line collapsed and blank lines dropped: nvcc blanks
// comments and indentation when it embeds PTX, so only this form is comparable with
// what `nvcc -ptx` writes.
std::string normalisePtx(const std::string& text);

// The ".version major.minor" a PTX text declares, read from the text.
std::pair<uint32_t, uint32_t> declaredPtxVersion(const std::string& text);

// What cuobjdump -xptx extracted from fixtures/<variant>.fatbin: architecture -> text.
std::multimap<uint32_t, std::string> cuobjdumpPtx(const std::string& variant);

}  // namespace cpudev::module::testing
