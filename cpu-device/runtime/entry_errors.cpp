// The last-error calls and error texts. They work whatever state the device is in.
#include "runtime/api_call.h"
#include "runtime/cuda_errors.h"

using namespace cpudev::runtime;

extern "C" {

cudaError_t cudaGetLastError(void) { return takeLastError(); }

cudaError_t cudaPeekAtLastError(void) { return peekLastError(); }

const char* cudaGetErrorString(cudaError_t error) { return errorString(error); }

const char* cudaGetErrorName(cudaError_t error) { return errorName(error); }

}  // extern "C"
