#include <cstdint>
#include <cstring>
#include <limits>

#include "module/container.h"
#include "module/fatbin.h"
#include "module/hex.h"
#include "module/image_bounds.h"

namespace cpudev::module {
namespace {

constexpr uint32_t kWrapperMagic = 0x466243B1;
// A list longer than this is not a list nvcc wrote but memory without its terminator.
constexpr size_t kMaxFurtherContainers = size_t{1} << 16;

struct Wrapper {
  uint32_t magic;
  uint32_t version;
  const void* container;
  const void* const* further;  // version 2: null-terminated list of containers
};
static_assert(sizeof(Wrapper) == 24, "the wrapper nvcc emits is 24 bytes");

Status badWrapper(const std::string& what) {
  return Status::failure(ErrorCode::BadWrapper, "fat binary wrapper: " + what);
}

Status readImageContainer(const void* container, const std::string& where, FatBinary& out) {
  const size_t available =
      loadedBytesAfter(container).value_or(std::numeric_limits<size_t>::max());
  return appendContainer(static_cast<const uint8_t*>(container), available, where, out);
}

}  // namespace

Status readFatBinary(const void* wrapperAddress, FatBinary& out) {
  if (wrapperAddress == nullptr) return badWrapper("null pointer");
  Wrapper wrapper;
  std::memcpy(&wrapper, wrapperAddress, sizeof wrapper);
  if (wrapper.magic != kWrapperMagic) {
    return badWrapper("bad magic " + hex(wrapper.magic) + " (expected " + hex(kWrapperMagic) +
                      ")");
  }
  if (wrapper.version != 1 && wrapper.version != 2) {
    return badWrapper("unsupported version " + std::to_string(wrapper.version));
  }
  if (wrapper.container == nullptr) return badWrapper("null container pointer");

  FatBinary read;
  Status status = readImageContainer(wrapper.container, "", read);
  if (!status.ok()) return status;
  if (wrapper.version == 2 && wrapper.further != nullptr) {
    for (size_t i = 0; wrapper.further[i] != nullptr; ++i) {
      if (i == kMaxFurtherContainers) {
        return badWrapper("the list of further containers has no end within " +
                          std::to_string(kMaxFurtherContainers) + " pointers");
      }
      status = readImageContainer(wrapper.further[i],
                                  "further container " + std::to_string(i) + ": ", read);
      if (!status.ok()) return status;
    }
  }
  out = std::move(read);
  return Status::success();
}

}  // namespace cpudev::module
