// The hostile child program's cases. Each one hands the CPU device something a real
// GPU would refuse or fault on, in one launch; the child then watches what the later
// runtime calls return and prints that transcript for the test to compare.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <vector>

namespace hostile {

// Where the error shows, and so which transcript the child prints.
enum class Outcome {
  Sticky,       // a fault while the kernel runs: the launch succeeds, every later call fails
  Refused,      // the launch itself fails, once; the device works on
  ModuleFails,  // every launch of the kernel fails the same way; other modules work on
};

// A zeroed device buffer of kInts ints that every case may use.
constexpr int kInts = 64;

struct Case {
  const char* name;
  Outcome outcome;
  // The one launch (made twice for ModuleFails); returns what cudaLaunchKernel said.
  cudaError_t (*launch)(int* data);
};

// Each translation unit with cases adds them from its static initialiser.
bool addCases(std::initializer_list<Case> cases);
const std::vector<Case>& allCases();

// For a case whose message names a host address: printed first, as "address 0x...".
void announceAddress(const void* address);

// cudaLaunchKernel on the null stream (a <<<>>> launch would hide its result), each
// argument converted to its parameter's type first, as a kernel's stub does.
template <class... Params, class... Args>
cudaError_t launch(void (*kernel)(Params...), dim3 grid, dim3 block, size_t sharedBytes,
                   Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter");
  std::tuple<std::decay_t<Params>...> values(args...);
  void* pointers[sizeof...(Params) + 1] = {};
  std::apply([&](auto&... value) {
    size_t i = 0;
    ((pointers[i++] = &value), ...);
  }, values);
  return cudaLaunchKernel(reinterpret_cast<const void*>(kernel), grid, block, pointers,
                          sharedBytes, nullptr);
}

}  // namespace hostile
