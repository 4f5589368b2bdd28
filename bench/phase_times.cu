// Where a pipeline call's time goes: the steps of src/softmax.cu's pipeline timed one by
// one on the CPU device (each launch followed by a synchronisation, which the program
// itself does not need), medians over several calls.
//
//   phase_times [log2 n (24)] [calls (5)]
#define main softmaxProgramMain
#include "../src/softmax.cu"
#undef main

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int kSteps = 8;
const char* const kStepNames[kSteps] = {"cudaMalloc x4", "copy in",        "findMax",
                                        "computeExp",    "computeSum",     "computeSoftmax",
                                        "copy out",      "cudaFree x4"};

bool check(cudaError_t status, const char* what) {
  if (status == cudaSuccess) return true;
  std::fprintf(stderr, "phase_times: %s failed: %s\n", what, cudaGetErrorString(status));
  return false;
}

// One call's step times in ms; false on a runtime failure.
bool timeOneCall(const std::vector<float>& input, std::vector<float>& output, double* ms) {
  const int n = int(input.size());
  const int blocks = (n + threadsPerBlock - 1) / threadsPerBlock;
  const size_t bytes = size_t(n) * sizeof(float), blockBytes = size_t(blocks) * sizeof(float);
  std::vector<float> hostBlocks(static_cast<size_t>(blocks));
  float *in = nullptr, *out = nullptr, *blockMax = nullptr, *blockSum = nullptr;
  double t = nowMs();
  auto lap = [&](int step) {
    const double now = nowMs();
    ms[step] = now - t;
    t = now;
  };
  bool ok = check(cudaMalloc(&in, bytes), "cudaMalloc") &&
            check(cudaMalloc(&out, bytes), "cudaMalloc") &&
            check(cudaMalloc(&blockMax, blockBytes), "cudaMalloc") &&
            check(cudaMalloc(&blockSum, blockBytes), "cudaMalloc");
  lap(0);
  ok = ok && check(cudaMemcpy(in, input.data(), bytes, cudaMemcpyHostToDevice), "copy in");
  lap(1);
  if (ok) findMax<<<blocks, threadsPerBlock, reductionSharedBytes>>>(in, blockMax, n);
  ok = ok && check(cudaDeviceSynchronize(), "findMax");
  lap(2);
  float maxValue = -INFINITY;
  ok = ok && check(cudaMemcpy(hostBlocks.data(), blockMax, blockBytes, cudaMemcpyDeviceToHost),
                   "copy of the block maxima");
  for (float v : hostBlocks) maxValue = fmaxf(maxValue, v);
  t = nowMs();
  if (ok) computeExp<<<blocks, threadsPerBlock>>>(in, maxValue, out, n);
  ok = ok && check(cudaDeviceSynchronize(), "computeExp");
  lap(3);
  if (ok) computeSum<<<blocks, threadsPerBlock, reductionSharedBytes>>>(out, blockSum, n);
  ok = ok && check(cudaDeviceSynchronize(), "computeSum");
  lap(4);
  float sumValue = 0.0f;
  ok = ok && check(cudaMemcpy(hostBlocks.data(), blockSum, blockBytes, cudaMemcpyDeviceToHost),
                   "copy of the block sums");
  for (float v : hostBlocks) sumValue += v;
  t = nowMs();
  if (ok) computeSoftmax<<<blocks, threadsPerBlock>>>(out, sumValue, n);
  ok = ok && check(cudaDeviceSynchronize(), "computeSoftmax");
  lap(5);
  ok = ok && check(cudaMemcpy(output.data(), out, bytes, cudaMemcpyDeviceToHost), "copy out");
  lap(6);
  for (float* p : {in, out, blockMax, blockSum}) {
    if (p) ok = check(cudaFree(p), "cudaFree") && ok;
  }
  lap(7);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int log2n = argc > 1 ? std::atoi(argv[1]) : 24;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 5;
  if (log2n < 8 || log2n > 28 || calls < 1) {
    std::fprintf(stderr, "usage: phase_times [log2 n: 8 ... 28] [calls >= 1]\n");
    return 2;
  }
  const int n = 1 << log2n;
  std::vector<float> input(static_cast<size_t>(n)), output(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) input[size_t(i)] = float(i % 4096) / 128.0f - 16.0f;

  std::vector<std::vector<double>> times(kSteps);
  for (int c = 0; c < calls; ++c) {
    double ms[kSteps];
    if (!timeOneCall(input, output, ms)) return 1;
    for (int s = 0; s < kSteps; ++s) times[size_t(s)].push_back(ms[s]);
  }
  std::printf("pipeline steps at n = 2^%d, median of %d calls (ms):\n", log2n, calls);
  double total = 0;
  for (int s = 0; s < kSteps; ++s) {
    std::vector<double>& v = times[size_t(s)];
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    total += median;
    std::printf("  %-16s %9.3f\n", kStepNames[s], median);
  }
  std::printf("  %-16s %9.3f\n", "sum", total);
  return 0;
}
