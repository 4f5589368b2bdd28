// Running PTX text through the parser and the executor in tests: device buffers are
// host vectors registered as allocations, parameters are packed at the offsets the
// kernel declares, and lane tests get a kernel that loads a, b, c per thread, runs
// the lines under test and stores d.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "exec/executor.h"
#include "ptx/decoded.h"

namespace cpudev::exec::testing {

// Device memory for a test: each buffer is one allocation.
class DeviceMemory {
 public:
  // A zero-filled allocation of `bytes` bytes; returns its address.
  uint64_t allocate(size_t bytes);
  template <class T>
  uint64_t upload(const std::vector<T>& values) {
    uint64_t address = allocate(values.size() * sizeof(T));
    std::memcpy(reinterpret_cast<void*>(address), values.data(), values.size() * sizeof(T));
    return address;
  }
  template <class T>
  std::vector<T> download(uint64_t address, size_t count) const {
    std::vector<T> out(count);
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), count * sizeof(T));
    return out;
  }
  const MemoryMap& map() const { return map_; }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  MemoryMap map_;
};

// A parsed module ready to launch.
class Program {
 public:
  explicit Program(const std::string& ptx);
  const Status& parseStatus() const { return parseStatus_; }
  const ptx::Module& module() const { return module_; }
  // For tests of decoded forms the parser does not produce yet.
  ptx::Module& decoded() { return module_; }
  // Launches `kernel` with one raw value per parameter (pointers as addresses).
  Status launch(const std::string& kernel, LaunchShape shape, const std::vector<uint64_t>& args,
                const DeviceMemory& memory);
  // Module variables in global/const space live here, at their own addresses.
  std::vector<uint64_t>& variableAddresses() { return variableAddresses_; }

 private:
  ptx::Module module_;
  Status parseStatus_;
  std::vector<uint64_t> variableAddresses_;
  std::vector<std::unique_ptr<uint64_t[]>> variableStorage_;
  KernelCache cache_;
};

// The module header every fixture starts with.
std::string ptxHeader();

// One thread per value: thread i loads a[i], b[i], c[i] (registers %a, %b, %c of type
// `inType`), runs `body` and stores %d (type `outType`) to d[i]. Values are bit
// patterns of the types' sizes. Fails the test (and returns an empty vector) when the
// module does not parse or the launch faults.
std::vector<uint64_t> runLanes(const std::string& inType, const std::string& outType,
                               const std::string& body, const std::vector<uint64_t>& a,
                               const std::vector<uint64_t>& b = {},
                               const std::vector<uint64_t>& c = {});

// Bit patterns of host values.
template <class To, class From>
To bitCast(From from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}
inline uint32_t bitsOf(float f) { return bitCast<uint32_t>(f); }
inline uint64_t bitsOf(double d) { return bitCast<uint64_t>(d); }
inline float floatOf(uint32_t bits) { return bitCast<float>(bits); }
inline double doubleOf(uint64_t bits) { return bitCast<double>(bits); }

// A grid of `blocks` one-dimensional blocks of `threads` threads.
LaunchShape launchShape(uint32_t threads, uint32_t blocks = 1, uint32_t dynamicShared = 0);

// Launches kernel "k" of the module `text`, whose one parameter is a buffer of `words`
// zeroed 32-bit words, and returns the launch's status and the buffer afterwards. A
// module that does not parse fails the test (and gives an empty buffer).
struct WordsRun {
  Status status;
  std::vector<uint32_t> words;
};
WordsRun runWithWords(const std::string& text, LaunchShape shape, size_t words);

}  // namespace cpudev::exec::testing
