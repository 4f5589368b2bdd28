#include "runtime/symbolize.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace cpudev::runtime {

namespace {

std::string hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// "cudaError cudaMalloc<float>(float**, unsigned long)" rather than its mangled name.
std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string result = readable;
  std::free(readable);
  return result;
}

}  // namespace

std::string hexAddress(const void* address) { return hex(reinterpret_cast<uint64_t>(address)); }

std::string describeAddress(const void* address) {
  uint64_t at = reinterpret_cast<uint64_t>(address);
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return hex(at);
  }
  std::string file = info.dli_fname[0] != '\0' ? info.dli_fname : "the program";
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    return demangled(info.dli_sname) + "+" + hex(at - reinterpret_cast<uint64_t>(info.dli_saddr)) +
           " in " + file;
  }
  return hex(at) + " (" + file + "+" + hex(at - reinterpret_cast<uint64_t>(info.dli_fbase)) + ")";
}

}  // namespace cpudev::runtime
