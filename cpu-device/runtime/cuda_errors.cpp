#include "runtime/cuda_errors.h"

namespace cpudev::runtime {

cudaError_t toCudaError(ErrorCode code) {
  switch (code) {
#define CPU_DEVICE_ERROR_TO_CUDA(phase, name, cuda) \
  case ErrorCode::name:                             \
    return cuda;
    CPU_DEVICE_ERRORS(CPU_DEVICE_ERROR_TO_CUDA)
#undef CPU_DEVICE_ERROR_TO_CUDA
  }
  return cudaErrorUnknown;
}

namespace {

// X(enumerator, text): the errors a program can meet on the CPU device, plus those a
// program commonly names in CPU_DEVICE_FAIL or compares against.
#define CUDA_ERROR_TEXTS(X)                                                              \
  X(cudaSuccess, "no error")                                                             \
  X(cudaErrorInvalidValue, "invalid argument")                                           \
  X(cudaErrorMemoryAllocation, "out of memory")                                          \
  X(cudaErrorInitializationError, "initialization error")                                \
  X(cudaErrorCudartUnloading, "driver shutting down")                                    \
  X(cudaErrorInvalidConfiguration, "invalid configuration argument")                     \
  X(cudaErrorInvalidPitchValue, "invalid pitch argument")                                \
  X(cudaErrorInvalidSymbol, "invalid device symbol")                                     \
  X(cudaErrorInvalidHostPointer, "invalid host pointer")                                 \
  X(cudaErrorInvalidDevicePointer, "invalid device pointer")                             \
  X(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy")                \
  X(cudaErrorMissingConfiguration, "__global__ function call is not configured")         \
  X(cudaErrorInvalidDeviceFunction, "invalid device function")                           \
  X(cudaErrorNoDevice, "no CUDA-capable device is detected")                             \
  X(cudaErrorInvalidDevice, "invalid device ordinal")                                    \
  X(cudaErrorStartupFailure, "startup failure in cuda runtime")                      \
  X(cudaErrorInvalidKernelImage, "device kernel image is invalid")                       \
  X(cudaErrorNoKernelImageForDevice,                                                     \
    "no kernel image is available for execution on the device")                         \
  X(cudaErrorUnsupportedLimit, "limit is not supported on this architecture")            \
  X(cudaErrorInvalidPtx, "a PTX JIT compilation failed")                                 \
  X(cudaErrorUnsupportedPtxVersion,                                                      \
    "the provided PTX was compiled with an unsupported toolchain.")                      \
  X(cudaErrorInvalidResourceHandle, "invalid resource handle")                           \
  X(cudaErrorSymbolNotFound, "named symbol not found")                                   \
  X(cudaErrorNotReady, "device not ready")                                               \
  X(cudaErrorIllegalAddress, "an illegal memory access was encountered")                 \
  X(cudaErrorLaunchOutOfResources, "too many resources requested for launch")            \
  X(cudaErrorLaunchTimeout, "the launch timed out and was terminated")                   \
  X(cudaErrorAssert, "device-side assert triggered")                                     \
  X(cudaErrorHostMemoryAlreadyRegistered,                                                \
    "part or all of the requested memory range is already mapped")                       \
  X(cudaErrorHostMemoryNotRegistered,                                                    \
    "pointer does not correspond to a registered memory region")                         \
  X(cudaErrorIllegalInstruction, "an illegal instruction was encountered")               \
  X(cudaErrorMisalignedAddress, "misaligned address")                                    \
  X(cudaErrorInvalidPc, "invalid program counter")                                       \
  X(cudaErrorLaunchFailure, "unspecified launch failure")                                \
  X(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch")         \
  X(cudaErrorNotPermitted, "operation not permitted")                                    \
  X(cudaErrorNotSupported, "operation not supported")                                    \
  X(cudaErrorUnknown, "unknown error")

struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
#define CUDA_ERROR_TEXT_ROW(code, text) {code, #code, text},
    CUDA_ERROR_TEXTS(CUDA_ERROR_TEXT_ROW)
#undef CUDA_ERROR_TEXT_ROW
};

constexpr const char* kUnrecognized = "unrecognized error code";

const ErrorText* findText(cudaError_t error) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.code == error) return &row;
  }
  return nullptr;
}

}  // namespace

const char* errorName(cudaError_t error) {
  const ErrorText* row = findText(error);
  return row ? row->name : kUnrecognized;
}

const char* errorString(cudaError_t error) {
  const ErrorText* row = findText(error);
  return row ? row->text : kUnrecognized;
}

bool parseErrorName(std::string_view name, cudaError_t& out) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.code != cudaSuccess && name == row.name) {
      out = row.code;
      return true;
    }
  }
  return false;
}

}  // namespace cpudev::runtime
