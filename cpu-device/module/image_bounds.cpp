#include "module/image_bounds.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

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

bool isMapped(const void* address, size_t bytes) {
  if (bytes == 0) return true;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
  if (begin + bytes < begin) return false;
  const uintptr_t first = begin & ~(page - 1);
  const uintptr_t last = (begin + bytes - 1) & ~(page - 1);
  // mincore fails with ENOMEM for any page of the range that is not mapped; it reads
  // nothing. Checked in windows so the residency vector stays small.
  constexpr uintptr_t kPagesPerCall = 4096;
  std::vector<unsigned char> residency(kPagesPerCall);
  for (uintptr_t at = first; at <= last; at += kPagesPerCall * page) {
    const uintptr_t pages = std::min<uintptr_t>(kPagesPerCall, (last - at) / page + 1);
    if (mincore(reinterpret_cast<void*>(at), pages * page, residency.data()) != 0) return false;
    if (at + kPagesPerCall * page < at) break;
  }
  return true;
}

}  // namespace cpudev::module
