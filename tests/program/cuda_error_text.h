// The CUDA runtime's own error texts, looked up in the real runtime (linked
// statically into the test; it answers these without a GPU), so the expected
// messages come from NVIDIA's runtime and not from the CPU device under test.
#pragma once

#include <string>

namespace programtests {

// cudaGetErrorString of the error whose cudaGetErrorName is `name`; empty when the
// runtime knows no such name.
std::string realRuntimeErrorText(const std::string& name);

}  // namespace programtests
