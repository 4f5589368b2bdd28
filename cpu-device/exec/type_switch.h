// From an instruction's type suffix to the C++ type its lanes compute with. The untyped
// .bN suffixes compute as unsigned integers of that width.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ptx/decoded.h"

namespace cpudev::exec {

template <class T>
struct TypeTag {
  using type = T;
};

// Calls f(TypeTag<T>{}) for an integer type; returns false for any other type.
template <class F>
bool withIntType(ptx::Type type, F&& f) {
  using ptx::Type;
  switch (type) {
    case Type::B8:
    case Type::U8:
      f(TypeTag<uint8_t>{});
      return true;
    case Type::B16:
    case Type::U16:
      f(TypeTag<uint16_t>{});
      return true;
    case Type::B32:
    case Type::U32:
      f(TypeTag<uint32_t>{});
      return true;
    case Type::B64:
    case Type::U64:
      f(TypeTag<uint64_t>{});
      return true;
    case Type::S8:
      f(TypeTag<int8_t>{});
      return true;
    case Type::S16:
      f(TypeTag<int16_t>{});
      return true;
    case Type::S32:
      f(TypeTag<int32_t>{});
      return true;
    case Type::S64:
      f(TypeTag<int64_t>{});
      return true;
    default:
      return false;
  }
}

// Calls f(TypeTag<float>{}) or f(TypeTag<double>{}); false for any other type.
template <class F>
bool withFloatType(ptx::Type type, F&& f) {
  if (type == ptx::Type::F32) {
    f(TypeTag<float>{});
    return true;
  }
  if (type == ptx::Type::F64) {
    f(TypeTag<double>{});
    return true;
  }
  return false;
}

// Calls f(std::bool_constant<b>{}) for a runtime flag, so loops get it as a constant.
template <class F>
void withFlag(bool flag, F&& f) {
  if (flag) {
    f(std::true_type{});
  } else {
    f(std::false_type{});
  }
}

}  // namespace cpudev::exec
