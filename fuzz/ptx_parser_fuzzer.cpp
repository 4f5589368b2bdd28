// Any bytes as PTX text: the parser must accept them or refuse them with a parse error,
// and never crash, hang or read outside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ptx/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cpudev;
  ptx::Module module;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Status status = ptx::parseModule(text, "fuzz", module);
  // A failure from another phase, or one without a message, is a broken promise.
  if (!status.ok() && (phaseOf(status.code) != Phase::Parse || status.message.empty())) {
    __builtin_trap();
  }
  return 0;
}
