// Reading one container into a FatBinary, shared by the buffer and the wrapper paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "module/fatbin.h"

namespace cpudev::module {

// Appends the entries of the container at `data` to `out`. The container must fit in
// `available` bytes; `where` ("container 2: " or empty) starts every error message.
Status appendContainer(const uint8_t* data, size_t available, const std::string& where,
                       FatBinary& out);

}  // namespace cpudev::module
