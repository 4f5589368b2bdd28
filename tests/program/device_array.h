// A device array of floats on whatever runtime the test links, sized exactly, so
// that a kernel reaching past its end is caught by the device's address checks.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace programtests {

class DeviceArray {
 public:
  explicit DeviceArray(size_t count) : count_(count) {
    check(cudaMalloc(reinterpret_cast<void**>(&data_), count * sizeof(float)), "cudaMalloc");
  }
  explicit DeviceArray(const std::vector<float>& values) : DeviceArray(values.size()) {
    upload(values);
  }
  ~DeviceArray() { cudaFree(data_); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  float* data() const { return data_; }

  void upload(const std::vector<float>& values) {
    if (values.size() != count_) throw std::invalid_argument("DeviceArray::upload: size");
    check(cudaMemcpy(data_, values.data(), count_ * sizeof(float), cudaMemcpyHostToDevice),
          "cudaMemcpy to the device");
  }

  // Also where a fault of an earlier kernel surfaces: the copy synchronises.
  std::vector<float> download() const {
    std::vector<float> values(count_);
    check(cudaMemcpy(values.data(), data_, count_ * sizeof(float), cudaMemcpyDeviceToHost),
          "cudaMemcpy to the host");
    return values;
  }

 private:
  static void check(cudaError_t status, const char* what) {
    if (status != cudaSuccess) {
      throw std::runtime_error(std::string(what) + " failed: " + cudaGetErrorString(status));
    }
  }

  size_t count_;
  float* data_ = nullptr;
};

}  // namespace programtests
