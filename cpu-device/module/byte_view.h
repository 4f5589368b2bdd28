// Little-endian fields read out of a byte range whose length is known, so that every
// read of a damaged header is checked before it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cpudev::module {

class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // True when [offset, offset + length) lies inside the view, without overflowing.
  bool holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Callers check holds() first; the field layout is fixed, the host is little-endian.
  template <typename T>
  T read(size_t offset) const {
    T value;
    std::memcpy(&value, data_ + offset, sizeof(T));
    return value;
  }

  ByteView sub(size_t offset, size_t length) const { return {data_ + offset, length}; }

 private:
  const uint8_t* data_;
  size_t size_;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the fat binary's fields are read as little-endian host integers");

}  // namespace cpudev::module
