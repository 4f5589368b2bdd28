// How far a pointer into the running program's loaded objects may be read.
#pragma once

#include <cstddef>
#include <optional>

namespace cpudev::module {

// Bytes from `address` to the end of the loaded segment that holds it, or nothing when
// no loaded object maps it (a buffer on the heap, say).
std::optional<size_t> loadedBytesAfter(const void* address);

// Whether every page of [address, address + bytes) is mapped in this process, so that
// reading it cannot fault. For memory outside the loaded objects, where nothing else
// vouches for a pointer the program registered.
bool isMapped(const void* address, size_t bytes);

}  // namespace cpudev::module
