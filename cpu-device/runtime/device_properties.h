// How the CPU device describes itself: the limits of exec/limits.h (those of a
// compute capability 7.5 GPU, whose PTX nvcc emits by default), the host's memory, and
// one multiprocessor per worker thread. Memory is the host's own, so the device is
// "integrated" and every allocation is reachable from both sides.
#pragma once

#include <cuda_runtime_api.h>

namespace cpudev::runtime {

constexpr int kComputeMajor = 7;
constexpr int kComputeMinor = 5;
constexpr int kMaxThreadsPerMultiprocessor = 1024;
constexpr int kMaxBlocksPerMultiprocessor = 16;
constexpr int kSharedBytesPerMultiprocessor = 64 * 1024;
constexpr int kRegistersPerBlock = 64 * 1024;
constexpr int kConstantBytes = 64 * 1024;

const cudaDeviceProp& deviceProperties();

// cudaDeviceGetAttribute's answer; false for an attribute the CPU device does not
// describe.
bool deviceAttribute(cudaDeviceAttr attribute, int& value);

}  // namespace cpudev::runtime
