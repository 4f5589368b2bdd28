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

// A container inside the program's loaded objects may be read to the end of its
// segment. One elsewhere (built at run time) is read only as far as its own header
// says, and only once every byte of that is known to be mapped.
Status readImageContainer(const void* container, const std::string& where, FatBinary& out) {
  const auto* bytes = static_cast<const uint8_t*>(container);
  if (std::optional<size_t> inImage = loadedBytesAfter(container)) {
    return appendContainer(bytes, *inImage, where, out);
  }
  constexpr size_t kHeaderBytes = 16;
  if (!isMapped(container, kHeaderBytes)) {
    return Status::failure(ErrorCode::BadContainer, "fat binary container: " + where +
                                                        "no memory is mapped at " +
                                                        hex(reinterpret_cast<uintptr_t>(container)));
  }
  uint64_t payloadBytes = 0;
  std::memcpy(&payloadBytes, bytes + 8, sizeof payloadBytes);
  const size_t claimed = payloadBytes > std::numeric_limits<size_t>::max() - kHeaderBytes
                             ? std::numeric_limits<size_t>::max()
                             : kHeaderBytes + payloadBytes;
  if (claimed > kMaxDecompressedBytes || !isMapped(container, claimed)) {
    // Let the container reader name what is wrong with a size it cannot trust.
    return appendContainer(bytes, kHeaderBytes, where, out);
  }
  return appendContainer(bytes, claimed, where, out);
}

}  // namespace

Status readFatBinary(const void* wrapperAddress, FatBinary& out) {
  if (wrapperAddress == nullptr) return badWrapper("null pointer");
  if (!loadedBytesAfter(wrapperAddress) && !isMapped(wrapperAddress, sizeof(Wrapper))) {
    return badWrapper("no memory is mapped at " + hex(reinterpret_cast<uintptr_t>(wrapperAddress)));
  }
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
    for (size_t i = 0;; ++i) {
      if (!isMapped(&wrapper.further[i], sizeof(void*))) {
        return badWrapper("the list of further containers runs into unmapped memory");
      }
      if (wrapper.further[i] == nullptr) break;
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
