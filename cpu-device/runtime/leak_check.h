// CPU_DEVICE_LEAK_CHECK=1: at exit, one line on stderr for every allocation the
// program never freed, naming its size, which call made it and where from.
#pragma once

#include <string>
#include <vector>

#include "runtime/allocations.h"

namespace cpudev::runtime {

// "leak: 4096 bytes (cudaMalloc call 2) from main+0x3f in build/softmax-cpu"
std::string describeLeak(const Allocation& allocation);

// The lines for every allocation still live that the program owns (module variables
// belong to their modules and are not the program's to free).
std::vector<std::string> leakLines(const std::vector<Allocation>& live);

// Writes the lines when CPU_DEVICE_LEAK_CHECK=1 asks for them.
void reportLeaks();

}  // namespace cpudev::runtime
