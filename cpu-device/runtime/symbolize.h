// Names a code address for messages: "function+0x3f in path/to/program".
#pragma once

#include <string>

namespace cpudev::runtime {

// Uses the dynamic symbol table (a program linked with -rdynamic / ENABLE_EXPORTS
// gets function names); otherwise the offset inside the file that holds the address.
std::string describeAddress(const void* address);

// "0x7f12345678"
std::string hexAddress(const void* address);

}  // namespace cpudev::runtime
