// Launching a kernel: the configuration checks a GPU makes, the parameter buffer, and
// the synchronous run on the executor. Kernels and copies therefore complete in issue
// order, which is every ordering a CUDA program may rely on.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <string>

#include "exec/executor.h"
#include "ptx/decoded.h"

namespace cpudev::runtime {

// What is wrong with launching `kernel` in `shape` on the CPU device ("" when
// nothing), and the error a GPU would give for it.
std::string checkLaunchShape(const ptx::Kernel& kernel, const exec::LaunchShape& shape,
                             cudaError_t& error);

// Launches the kernel registered at `function` (a host-side entry address or a handle
// from __cudaGetKernel). A fault while it runs is reported on stderr and becomes the
// sticky error; the launch itself then still succeeds, as a GPU's asynchronous launch
// does.
cudaError_t launchKernel(const void* function, dim3 grid, dim3 block, void** args,
                         size_t sharedBytes, cudaStream_t stream);

// The per-thread stack of <<<>>> configurations.
void pushConfiguration(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream);
bool popConfiguration(dim3& grid, dim3& block, size_t& sharedBytes, cudaStream_t& stream);

}  // namespace cpudev::runtime
