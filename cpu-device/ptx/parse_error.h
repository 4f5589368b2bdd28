// How the front end's stages report a failure: thrown inside the parser, caught once
// by parseModule and turned into a Status with the module name in front.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/status.h"

namespace cpudev::ptx {

struct ParseError {
  ErrorCode code;
  uint32_t line;
  std::string what;  // "instruction 'call'", "expected ']'"
  std::string text;  // the statement (or line) it is about
};

[[noreturn]] inline void failAt(ErrorCode code, uint32_t line, std::string what, std::string text) {
  throw ParseError{code, line, std::move(what), std::move(text)};
}

// "<module>:<line>: <what> is not supported by the CPU device: <text>" for Unsupported,
// "<module>:<line>: <what>: <text>" otherwise.
std::string formatParseError(const std::string& moduleName, const ParseError& error);

}  // namespace cpudev::ptx
