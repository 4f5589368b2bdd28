// The checks a device makes on the pointers a copy or fill is given: every device
// side must lie inside one live allocation. Each failure is reported on stderr.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>

namespace cpudev::runtime {

// [p, p + size) inside one live allocation; otherwise reports "<call>: <role> ..."
// and returns cudaErrorInvalidValue.
cudaError_t checkDeviceRange(const char* call, const char* role, const void* p, size_t size);

// A strided region of `rows` rows of `width` bytes, `pitch` bytes apart.
cudaError_t checkDeviceRows(const char* call, const char* role, const void* p, size_t pitch,
                            size_t width, size_t rows);

// Checks the device sides of a copy of `kind` (cudaMemcpyDefault: whichever side lies
// in an allocation is a device side, the other is host memory).
cudaError_t checkCopy(const char* call, void* dst, size_t dpitch, const void* src, size_t spitch,
                      size_t width, size_t rows, cudaMemcpyKind kind);

// A copy of `rows` rows after checkCopy accepted it.
void copyRows(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t rows);

}  // namespace cpudev::runtime
