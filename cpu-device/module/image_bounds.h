// How far a pointer into the running program's loaded objects may be read.
#pragma once

#include <cstddef>
#include <optional>

namespace cpudev::module {

// Bytes from `address` to the end of the loaded segment that holds it, or nothing when
// no loaded object maps it (a buffer on the heap, say).
std::optional<size_t> loadedBytesAfter(const void* address);

}  // namespace cpudev::module
