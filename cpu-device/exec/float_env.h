// The host floating-point environment around device arithmetic. Workers run with
// round-to-nearest and no flush-to-zero or denormals-are-zero (a host program built
// with -ffast-math sets those), and an instruction with a directed rounding suffix
// switches the mode around its lane loop only. The switches are compiler barriers for
// memory, so arithmetic on values loaded inside the scope cannot move out of it; loops
// run under a changed mode read every operand from memory (see sourceLanes) and use
// only operations the compiler leaves as written (no constant operands to fold).
// That keeps -frounding-math, which stops fma and friends from vectorising, unneeded.
#pragma once

#include <cstdint>

#include "ptx/decoded.h"

#if defined(__x86_64__) || defined(__i386__)
#define CPU_DEVICE_HAS_MXCSR 1
#else
#include <cfenv>
#endif

namespace cpudev::exec {

#if CPU_DEVICE_HAS_MXCSR
using FloatEnv = uint32_t;
// All exceptions masked, round to nearest, FTZ and DAZ off.
constexpr FloatEnv kDeviceFloatEnv = 0x1F80;

inline FloatEnv readFloatEnv() {
  uint32_t csr;
  asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
  return csr;
}
inline void writeFloatEnv(FloatEnv csr) { asm volatile("ldmxcsr %0" : : "m"(csr) : "memory"); }

inline FloatEnv floatEnvFor(ptx::Rounding rounding) {
  switch (rounding) {
    case ptx::Rounding::Rm:
      return kDeviceFloatEnv | (1u << 13);
    case ptx::Rounding::Rp:
      return kDeviceFloatEnv | (2u << 13);
    case ptx::Rounding::Rz:
      return kDeviceFloatEnv | (3u << 13);
    default:
      return kDeviceFloatEnv;
  }
}
#else
using FloatEnv = int;
constexpr FloatEnv kDeviceFloatEnv = FE_TONEAREST;
inline FloatEnv readFloatEnv() { return fegetround(); }
inline void writeFloatEnv(FloatEnv mode) {
  asm volatile("" : : : "memory");
  fesetround(mode);
  asm volatile("" : : : "memory");
}
inline FloatEnv floatEnvFor(ptx::Rounding rounding) {
  switch (rounding) {
    case ptx::Rounding::Rm:
      return FE_DOWNWARD;
    case ptx::Rounding::Rp:
      return FE_UPWARD;
    case ptx::Rounding::Rz:
      return FE_TOWARDZERO;
    default:
      return FE_TONEAREST;
  }
}
#endif

// True for the rounding suffixes that need a mode switch (.rz, .rm, .rp).
inline bool isDirected(ptx::Rounding rounding) {
  return rounding == ptx::Rounding::Rz || rounding == ptx::Rounding::Rm ||
         rounding == ptx::Rounding::Rp;
}

// Sets the device environment with the given rounding for its lifetime, then restores
// the device default.
class RoundingScope {
 public:
  explicit RoundingScope(ptx::Rounding rounding) : active_(isDirected(rounding)) {
    if (active_) writeFloatEnv(floatEnvFor(rounding));
  }
  ~RoundingScope() {
    if (active_) writeFloatEnv(kDeviceFloatEnv);
  }
  RoundingScope(const RoundingScope&) = delete;
  RoundingScope& operator=(const RoundingScope&) = delete;

 private:
  bool active_;
};

}  // namespace cpudev::exec
