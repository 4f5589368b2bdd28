// Tiled matrix product with 2-D blocks and shared-memory tiles, on sizes that are not
// multiples of the tile. Each product is one fused multiply-add in k order, so the
// host's fmaf chain gives the same bits.
#include <cmath>
#include <vector>

#include "program_check.h"

constexpr int kTile = 16;

__global__ void multiply(const float* a, const float* b, float* c, int rows, int inner, int cols) {
  __shared__ float aTile[kTile][kTile];
  __shared__ float bTile[kTile][kTile];
  int row = blockIdx.y * kTile + threadIdx.y;
  int col = blockIdx.x * kTile + threadIdx.x;
  float sum = 0.0f;
  for (int start = 0; start < inner; start += kTile) {
    int ak = start + threadIdx.x;
    int bk = start + threadIdx.y;
    aTile[threadIdx.y][threadIdx.x] = row < rows && ak < inner ? a[row * inner + ak] : 0.0f;
    bTile[threadIdx.y][threadIdx.x] = bk < inner && col < cols ? b[bk * cols + col] : 0.0f;
    __syncthreads();
    for (int k = 0; k < kTile && start + k < inner; ++k) {
      sum = __fmaf_rn(aTile[threadIdx.y][k], bTile[k][threadIdx.x], sum);
    }
    __syncthreads();
  }
  if (row < rows && col < cols) c[row * cols + col] = sum;
}

int main() {
  const int rows = 67, inner = 45, cols = 83;
  Lcg random(11);
  std::vector<float> a(rows * inner), b(inner * cols), c(rows * cols);
  for (float& v : a) v = static_cast<float>(static_cast<int>(random.next() % 2000) - 1000) / 37.0f;
  for (float& v : b) v = static_cast<float>(static_cast<int>(random.next() % 2000) - 1000) / 53.0f;

  float *da = nullptr, *db = nullptr, *dc = nullptr;
  CHECK_CUDA(cudaMalloc(&da, a.size() * sizeof(float)));
  CHECK_CUDA(cudaMalloc(&db, b.size() * sizeof(float)));
  CHECK_CUDA(cudaMalloc(&dc, c.size() * sizeof(float)));
  CHECK_CUDA(cudaMemcpy(da, a.data(), a.size() * sizeof(float), cudaMemcpyHostToDevice));
  CHECK_CUDA(cudaMemcpy(db, b.data(), b.size() * sizeof(float), cudaMemcpyHostToDevice));
  dim3 block(kTile, kTile);
  dim3 grid((cols + kTile - 1) / kTile, (rows + kTile - 1) / kTile);
  multiply<<<grid, block>>>(da, db, dc, rows, inner, cols);
  CHECK_CUDA(cudaGetLastError());
  CHECK_CUDA(cudaMemcpy(c.data(), dc, c.size() * sizeof(float), cudaMemcpyDeviceToHost));

  Mismatches mismatches;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < inner; ++k) sum = std::fmaf(a[i * inner + k], b[k * cols + j], sum);
      mismatches.check("c", static_cast<size_t>(i * cols + j), c[i * cols + j], sum);
    }
  }
  CHECK_CUDA(cudaFree(da));
  CHECK_CUDA(cudaFree(db));
  CHECK_CUDA(cudaFree(dc));
  return mismatches.finish("matrix_multiply");
}
