// The PTX front end: text in, decoded module out, in one pass at load time.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "ptx/decoded.h"

namespace cpudev::ptx {

// Parses a whole PTX module. Anything outside the supported subset (an instruction,
// a type, a state space, a directive) fails with ErrorCode::Unsupported and a message
// "<moduleName>:<line>: <what> is not supported by the CPU device: <text>"; malformed
// text fails with ErrorCode::Syntax in the same shape. On failure `out` is unspecified.
Status parseModule(std::string_view text, const std::string& moduleName, Module& out);

}  // namespace cpudev::ptx
