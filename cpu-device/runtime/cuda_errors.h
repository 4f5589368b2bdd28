// CUDA's error codes as the CPU device reports them: the one place where the CPU
// device's own error list meets cudaError_t, and the names and texts a program sees.
#pragma once

#include <cuda_runtime_api.h>

#include <string_view>

#include "common/status.h"

namespace cpudev::runtime {

// The error a real device reports for a failure of this kind.
cudaError_t toCudaError(ErrorCode code);

// cudaGetErrorName / cudaGetErrorString texts; an unknown code gets
// "unrecognized error code", as the CUDA runtime does.
const char* errorName(cudaError_t error);
const char* errorString(cudaError_t error);

// "cudaErrorMemoryAllocation" -> cudaErrorMemoryAllocation. Returns false for a name
// this runtime does not know (and for cudaSuccess, which is no failure).
bool parseErrorName(std::string_view name, cudaError_t& out);

}  // namespace cpudev::runtime
