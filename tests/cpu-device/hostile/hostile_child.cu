// The child program the hostile tests run, once per case: `hostile_child <case>` makes
// the case's launch, then prints what each following runtime call returns, so that the
// parent can compare that with what a GPU gives. `hostile_child --list` names the cases.
// Exit status 0 means the process kept control to the end; the transcript says the rest.
#include <cuda_runtime.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "damaged_modules.h"
#include "hostile_case.h"

// Kernels stay outside any namespace so that messages name them plainly.
extern "C" __global__ void fillWithIndex(int* out, int base) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < hostile::kInts) out[i] = base + i;
}

namespace hostile {
namespace {

std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}

void say(const char* step, cudaError_t result) {
  std::printf("%s: %s\n", step, cudaGetErrorName(result));
}

void sayFlag(const char* step, bool yes) { std::printf("%s: %s\n", step, yes ? "yes" : "no"); }

// Whether `data` holds exactly base + i for every i (`base` 0 with `zero`: all zero).
bool holds(int* data, int base, bool zero) {
  int host[kInts];
  if (cudaMemcpy(host, data, sizeof host, cudaMemcpyDeviceToHost) != cudaSuccess) return false;
  for (int i = 0; i < kInts; ++i) {
    if (host[i] != (zero ? 0 : base + i)) return false;
  }
  return true;
}

// A kernel of this module, which is sound whatever the case did to others.
void healthyLaunchWorks(int* data, bool sticky) {
  say("healthy launch", launch(fillWithIndex, dim3(2), dim3(kInts / 2), 0, data, 100));
  if (!sticky) sayFlag("healthy result", holds(data, 100, false));
}

void afterFault(int* data) {
  say("cudaDeviceSynchronize", cudaDeviceSynchronize());
  int host[kInts];
  say("cudaMemcpy", cudaMemcpy(host, data, sizeof host, cudaMemcpyDeviceToHost));
  say("cudaMemset", cudaMemset(data, 0, sizeof host));
  void* more = nullptr;
  say("cudaMalloc", cudaMalloc(&more, 16));
  say("cudaStreamSynchronize", cudaStreamSynchronize(nullptr));
  say("cudaGetLastError", cudaGetLastError());
  say("cudaGetLastError", cudaGetLastError());
  say("cudaPeekAtLastError", cudaPeekAtLastError());
  healthyLaunchWorks(data, true);
  // The fault belongs to the device, not to the thread that launched the kernel.
  cudaError_t elsewhere = cudaSuccess;
  std::thread([&] { elsewhere = cudaMemcpy(host, data, sizeof host, cudaMemcpyDeviceToHost); }).join();
  say("another thread's cudaMemcpy", elsewhere);
  say("cudaFree", cudaFree(data));
}

void afterRefusal(int* data) {
  say("cudaGetLastError", cudaGetLastError());
  say("cudaGetLastError", cudaGetLastError());
  say("cudaDeviceSynchronize", cudaDeviceSynchronize());
  sayFlag("buffer untouched", holds(data, 0, true));
  healthyLaunchWorks(data, false);
}

void afterModuleFailure(const Case& hostileCase, int* data) {
  say("cudaGetLastError", cudaGetLastError());
  say("launch again", hostileCase.launch(data));
  say("cudaGetLastError", cudaGetLastError());
  say("cudaGetLastError", cudaGetLastError());
  say("cudaDeviceSynchronize", cudaDeviceSynchronize());
  healthyLaunchWorks(data, false);
  say("hand-made module launch", launchHandMade(data));
  sayFlag("hand-made module result", holds(data, kHandMadeBase, false));
}

int run(const Case& hostileCase) {
  int* data = nullptr;
  if (cudaMalloc(&data, kInts * sizeof(int)) != cudaSuccess ||
      cudaMemset(data, 0, kInts * sizeof(int)) != cudaSuccess) {
    std::fprintf(stderr, "hostile_child: no device buffer\n");
    return 3;
  }
  say("launch", hostileCase.launch(data));
  switch (hostileCase.outcome) {
    case Outcome::Sticky: afterFault(data); break;
    case Outcome::Refused: afterRefusal(data); break;
    case Outcome::ModuleFails: afterModuleFailure(hostileCase, data); break;
  }
  std::printf("still in control\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

bool addCases(std::initializer_list<Case> cases) {
  registry().insert(registry().end(), cases.begin(), cases.end());
  return true;
}

const std::vector<Case>& allCases() { return registry(); }

void announceAddress(const void* address) { std::printf("address %p\n", address); }

}  // namespace hostile

int main(int argc, char** argv) {
  using hostile::allCases;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const hostile::Case& c : allCases()) std::printf("%s\n", c.name);
    return 0;
  }
  auto found = argc == 2 ? std::find_if(allCases().begin(), allCases().end(),
                                        [&](const hostile::Case& c) { return std::strcmp(c.name, argv[1]) == 0; })
                         : allCases().end();
  if (found == allCases().end()) {
    std::fprintf(stderr, "usage: %s <case> | --list\n", argv[0]);
    return 2;
  }
  // A case the CPU device should have stopped must not hang the test run: SIGALRM
  // ends the child, which the test reports as killed.
  alarm(300);
  return hostile::run(*found);
}
