#include "runtime/memory_checks.h"

#include <cstring>
#include <string>

#include "runtime/allocations.h"
#include "runtime/api_call.h"
#include "runtime/host_copy.h"
#include "runtime/symbolize.h"

namespace cpudev::runtime {

namespace {

bool spanOf(size_t pitch, size_t width, size_t rows, size_t& span) {
  if (rows == 0 || width == 0) {
    span = 0;
    return true;
  }
  if (rows - 1 > (SIZE_MAX - width) / (pitch == 0 ? 1 : pitch)) return false;
  span = (rows - 1) * pitch + width;
  return true;
}

}  // namespace

cudaError_t checkDeviceRange(const char* call, const char* role, const void* p, size_t size) {
  if (size == 0) return cudaSuccess;
  if (allocations().find(p, size)) return cudaSuccess;
  report(std::string(call) + ": " + role + " " + hexAddress(p) + " (" + std::to_string(size) +
         " bytes) is not inside a live device allocation");
  return cudaErrorInvalidValue;
}

cudaError_t checkDeviceRows(const char* call, const char* role, const void* p, size_t pitch,
                            size_t width, size_t rows) {
  size_t span = 0;
  if (!spanOf(pitch, width, rows, span)) {
    report(std::string(call) + ": the " + role + " region's size overflows");
    return cudaErrorInvalidValue;
  }
  return checkDeviceRange(call, role, p, span);
}

cudaError_t checkCopy(const char* call, void* dst, size_t dpitch, const void* src, size_t spitch,
                      size_t width, size_t rows, cudaMemcpyKind kind) {
  bool dstDevice = false, srcDevice = false;
  switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dstDevice = true; break;
    case cudaMemcpyDeviceToHost: srcDevice = true; break;
    case cudaMemcpyDeviceToDevice: dstDevice = srcDevice = true; break;
    case cudaMemcpyDefault:
      // A pointer that starts inside an allocation is a device pointer; the rest of
      // its range must then lie inside that allocation too.
      dstDevice = allocations().find(dst, 1).has_value();
      srcDevice = allocations().find(src, 1).has_value();
      break;
    default:
      report(std::string(call) + ": " + std::to_string(static_cast<int>(kind)) +
             " is not a copy direction");
      return cudaErrorInvalidMemcpyDirection;
  }
  if (width == 0 || rows == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) {
    report(std::string(call) + ": null " + (dst == nullptr ? "destination" : "source"));
    return cudaErrorInvalidValue;
  }
  if (width > dpitch || width > spitch) {
    report(std::string(call) + ": a row of " + std::to_string(width) +
           " bytes is wider than its pitch");
    return cudaErrorInvalidPitchValue;
  }
  if (dstDevice) {
    if (cudaError_t e = checkDeviceRows(call, "destination", dst, dpitch, width, rows)) return e;
  }
  if (srcDevice) {
    if (cudaError_t e = checkDeviceRows(call, "source", src, spitch, width, rows)) return e;
  }
  return cudaSuccess;
}

void copyRows(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
              size_t rows) {
  auto* to = static_cast<uint8_t*>(dst);
  const auto* from = static_cast<const uint8_t*>(src);
  if (dpitch == width && spitch == width) {
    copyBytes(to, from, width * rows);  // one contiguous range
    return;
  }
  for (size_t r = 0; r < rows; ++r) copyBytes(to + r * dpitch, from + r * spitch, width);
}

}  // namespace cpudev::runtime
