#include "module/image_bounds.h"

#include <link.h>

#include <cstdint>

namespace cpudev::module {
namespace {

struct Search {
  uintptr_t address;
  std::optional<size_t> bytesAfter;
};

int visitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // Only the file-backed part: past p_filesz lies .bss, never a container.
    const uintptr_t end = start + segment.p_filesz;
    if (search->address >= start && search->address < end) {
      search->bytesAfter = end - search->address;
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<size_t> loadedBytesAfter(const void* address) {
  Search search{reinterpret_cast<uintptr_t>(address), std::nullopt};
  dl_iterate_phdr(visitObject, &search);
  return search.bytesAfter;
}

}  // namespace cpudev::module
