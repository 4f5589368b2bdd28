// Any bytes as a fat-binary container: the reader must answer with a fat-binary error
// or with a module whose PTX is plain text, and never read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/fatbin.h"

namespace {

// A broken promise of the reader's interface is a finding, like a crash.
void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cpudev;
  using namespace cpudev::module;

  FatBinary binary;
  Status status = readContainer(data, size, binary);
  if (!status.ok()) {
    require(phaseOf(status.code) == Phase::FatBinary && !status.message.empty());
    require(binary.entries.empty() && binary.ptx.empty());
    return 0;
  }
  require(binary.ptx.size() <= binary.entries.size());
  uint32_t newest = 0;
  for (const PtxEntry& ptx : binary.ptx) {
    require(ptx.info.kind == EntryKind::Ptx);
    require(std::memchr(ptx.text.data(), '\0', ptx.text.size()) == nullptr);
    newest = ptx.info.architecture > newest ? ptx.info.architecture : newest;
  }

  const PtxEntry* chosen = nullptr;
  status = selectPtx(binary, chosen);
  if (binary.ptx.empty()) {
    require(status.code == ErrorCode::NoPtx && chosen == nullptr);
  } else {
    require(status.ok() && chosen != nullptr && chosen->info.architecture == newest);
  }
  return 0;
}
