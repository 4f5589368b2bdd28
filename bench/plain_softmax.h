// The softmax as a C++ programmer would write it without a GPU: one thread, three
// passes, compiled -O2 (no fast math), as the baseline the CPU device must beat.
#pragma once

#include <cstddef>

namespace bench {

void plainSoftmax(const float* input, float* output, std::size_t n);

}  // namespace bench
