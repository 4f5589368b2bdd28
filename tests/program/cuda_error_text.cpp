#include "cuda_error_text.h"

#include <cuda_runtime_api.h>

namespace programtests {

std::string realRuntimeErrorText(const std::string& name) {
  // Every named runtime error lies below 1000 (cudaErrorUnknown is 999).
  for (int code = 0; code < 1000; ++code) {
    auto const error = static_cast<cudaError_t>(code);
    char const* errorName = cudaGetErrorName(error);
    if (errorName != nullptr && name == errorName) return cudaGetErrorString(error);
  }
  return "";
}

}  // namespace programtests
