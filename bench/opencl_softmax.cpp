#include "opencl_softmax.h"

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "softmax_kernels_source.h"

namespace bench {

namespace {

constexpr size_t kWorkGroupSize = 256;

void check(cl_int status, const char* call) {
  if (status != CL_SUCCESS) {
    throw std::runtime_error(std::string(call) + " failed with OpenCL error " +
                             std::to_string(status));
  }
}

// Owns one buffer for the length of a pipeline call.
class Buffer {
 public:
  Buffer(cl_context context, cl_mem_flags flags, size_t bytes) {
    cl_int status = CL_SUCCESS;
    mem_ = clCreateBuffer(context, flags, bytes, nullptr, &status);
    check(status, "clCreateBuffer");
  }
  ~Buffer() { clReleaseMemObject(mem_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  cl_mem mem() const { return mem_; }

 private:
  cl_mem mem_ = nullptr;
};

cl_device_id findCpuDevice() {
  cl_uint platformCount = 0;
  check(clGetPlatformIDs(0, nullptr, &platformCount), "clGetPlatformIDs");
  std::vector<cl_platform_id> platforms(platformCount);
  check(clGetPlatformIDs(platformCount, platforms.data(), nullptr), "clGetPlatformIDs");
  for (cl_platform_id platform : platforms) {
    cl_device_id device = nullptr;
    cl_uint deviceCount = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, &deviceCount) == CL_SUCCESS &&
        deviceCount > 0) {
      return device;
    }
  }
  throw std::runtime_error("no OpenCL CPU device (is pocl-opencl-icd installed?)");
}

// The CUDA program divides correctly rounded; ask the OpenCL compiler for the same
// where the device offers it (OpenCL's default division may be off by 2.5 ulp).
std::string buildOptions(cl_device_id device) {
  cl_device_fp_config config = 0;
  check(clGetDeviceInfo(device, CL_DEVICE_SINGLE_FP_CONFIG, sizeof config, &config, nullptr),
        "clGetDeviceInfo(CL_DEVICE_SINGLE_FP_CONFIG)");
  std::string options = "-cl-std=CL1.2";
  if (config & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT) {
    options += " -cl-fp32-correctly-rounded-divide-sqrt";
  }
  return options;
}

std::string buildLog(cl_program program, cl_device_id device) {
  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  return log;
}

// A __local argument of this many bytes, one float per work-item.
struct LocalBytes {
  size_t bytes;
};

template <typename T>
void setArg(cl_kernel kernel, cl_uint index, const T& value) {
  check(clSetKernelArg(kernel, index, sizeof(T), &value), "clSetKernelArg");
}

void setArg(cl_kernel kernel, cl_uint index, LocalBytes local) {
  check(clSetKernelArg(kernel, index, local.bytes, nullptr), "clSetKernelArg");
}

template <typename... Args>
void setArgs(cl_kernel kernel, const Args&... args) {
  cl_uint index = 0;
  (setArg(kernel, index++, args), ...);
}

}  // namespace

struct OpenClSoftmax::State {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_kernel findMax = nullptr;
  cl_kernel computeExp = nullptr;
  cl_kernel computeSum = nullptr;
  cl_kernel computeSoftmax = nullptr;

  ~State() {
    for (cl_kernel kernel : {findMax, computeExp, computeSum, computeSoftmax}) {
      if (kernel) clReleaseKernel(kernel);
    }
    if (program) clReleaseProgram(program);
    if (queue) clReleaseCommandQueue(queue);
    if (context) clReleaseContext(context);
  }

  cl_kernel createKernel(const char* name) {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, name, &status);
    check(status, "clCreateKernel");
    return kernel;
  }

  void enqueue(cl_kernel kernel, size_t groups) {
    size_t const global = groups * kWorkGroupSize;
    check(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &kWorkGroupSize, 0, nullptr,
                                 nullptr),
          "clEnqueueNDRangeKernel");
  }

  void read(cl_mem buffer, size_t bytes, void* destination) {
    check(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, destination, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
  }

  // One of the two tree kernels: a result per group, read back into perGroup.
  void reduce(cl_kernel kernel, cl_mem input, cl_mem devicePerGroup, cl_int n,
              std::vector<float>& perGroup) {
    setArgs(kernel, input, devicePerGroup, n, LocalBytes{kWorkGroupSize * sizeof(float)});
    enqueue(kernel, perGroup.size());
    read(devicePerGroup, perGroup.size() * sizeof(float), perGroup.data());
  }
};

OpenClSoftmax::OpenClSoftmax() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.device = findCpuDevice();
  cl_int status = CL_SUCCESS;
  s.context = clCreateContext(nullptr, 1, &s.device, nullptr, nullptr, &status);
  check(status, "clCreateContext");
  s.queue = clCreateCommandQueue(s.context, s.device, 0, &status);
  check(status, "clCreateCommandQueue");

  const char* source = kSoftmaxKernelsSource;
  s.program = clCreateProgramWithSource(s.context, 1, &source, nullptr, &status);
  check(status, "clCreateProgramWithSource");
  std::string const options = buildOptions(s.device);
  if (clBuildProgram(s.program, 1, &s.device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    throw std::runtime_error("clBuildProgram failed:\n" + buildLog(s.program, s.device));
  }
  s.findMax = s.createKernel("findMax");
  s.computeExp = s.createKernel("computeExp");
  s.computeSum = s.createKernel("computeSum");
  s.computeSoftmax = s.createKernel("computeSoftmax");
}

OpenClSoftmax::~OpenClSoftmax() = default;

std::string OpenClSoftmax::deviceName() const {
  size_t size = 0;
  check(clGetDeviceInfo(state_->device, CL_DEVICE_NAME, 0, nullptr, &size), "clGetDeviceInfo");
  std::string name(size, '\0');
  check(clGetDeviceInfo(state_->device, CL_DEVICE_NAME, size, name.data(), nullptr),
        "clGetDeviceInfo");
  if (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

void OpenClSoftmax::run(const float* input, float* output, int n) {
  if (n <= 0 || n > std::numeric_limits<int>::max() - int(kWorkGroupSize - 1)) {
    throw std::runtime_error("element count " + std::to_string(n) + " is out of range");
  }
  State& s = *state_;
  size_t const groups = (size_t(n) + kWorkGroupSize - 1) / kWorkGroupSize;
  size_t const elementBytes = size_t(n) * sizeof(float);
  size_t const groupBytes = groups * sizeof(float);
  std::vector<float> hostGroupMax(groups);
  std::vector<float> hostGroupSum(groups);

  Buffer deviceInput(s.context, CL_MEM_READ_ONLY, elementBytes);
  Buffer deviceOutput(s.context, CL_MEM_READ_WRITE, elementBytes);
  Buffer deviceGroupMax(s.context, CL_MEM_WRITE_ONLY, groupBytes);
  Buffer deviceGroupSum(s.context, CL_MEM_WRITE_ONLY, groupBytes);

  check(clEnqueueWriteBuffer(s.queue, deviceInput.mem(), CL_TRUE, 0, elementBytes, input, 0,
                             nullptr, nullptr),
        "clEnqueueWriteBuffer");

  cl_int const count = n;
  s.reduce(s.findMax, deviceInput.mem(), deviceGroupMax.mem(), count, hostGroupMax);
  cl_float maxValue = -std::numeric_limits<float>::infinity();
  for (float v : hostGroupMax) maxValue = std::fmax(maxValue, v);

  setArgs(s.computeExp, deviceInput.mem(), maxValue, deviceOutput.mem(), count);
  s.enqueue(s.computeExp, groups);

  s.reduce(s.computeSum, deviceOutput.mem(), deviceGroupSum.mem(), count, hostGroupSum);
  cl_float sumValue = 0.0f;
  for (float v : hostGroupSum) sumValue = sumValue + v;

  setArgs(s.computeSoftmax, deviceOutput.mem(), sumValue, count);
  s.enqueue(s.computeSoftmax, groups);
  s.read(deviceOutput.mem(), elementBytes, output);
}

}  // namespace bench
