// What every test program shares: stop at the first failing runtime call, and compare
// device results with the host's, printing the first differences.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#define CHECK_CUDA(call)                                                                  \
  do {                                                                                    \
    cudaError_t checkError = (call);                                                      \
    if (checkError != cudaSuccess) {                                                      \
      std::fprintf(stderr, "%s:%d: %s failed: %s (%s)\n", __FILE__, __LINE__, #call,     \
                   cudaGetErrorName(checkError), cudaGetErrorString(checkError));         \
      std::exit(2);                                                                       \
    }                                                                                     \
  } while (0)

// Collects mismatches between device and host values; exact comparison (bit patterns
// for floating point, so -0 and NaN payloads count too).
class Mismatches {
 public:
  template <class T>
  void check(const char* what, size_t index, T device, T host) {
    if (std::memcmp(&device, &host, sizeof(T)) == 0) return;
    if (count_ < kShown) {
      std::fprintf(stderr, "%s[%zu]: device %s, host %s\n", what, index, text(device).c_str(),
                   text(host).c_str());
    }
    ++count_;
  }

  // The program's exit status: 0 when everything matched.
  int finish(const char* program) const {
    if (count_ == 0) return 0;
    std::fprintf(stderr, "%s: %zu mismatches\n", program, count_);
    return 1;
  }

 private:
  static constexpr size_t kShown = 10;

  template <class T>
  static std::string text(T value) {
    char buffer[64];
    if constexpr (std::is_floating_point_v<T>) {
      std::snprintf(buffer, sizeof buffer, "%.17g (%a)", static_cast<double>(value),
                    static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    } else {
      std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    }
    return buffer;
  }

  size_t count_ = 0;
};

// A small deterministic generator, the same on every host.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }

 private:
  uint64_t state_;
};
