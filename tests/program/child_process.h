// Runs one of the built programs as a child process, the way a user would from a
// shell, and hands back everything it left behind: exit status, standard output and
// standard error as text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace programtests {

struct ChildResult {
  bool exited = false;  // false: killed by a signal (termSignal says which)
  int exitCode = -1;
  int termSignal = 0;
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::vector<std::string> arguments;  // after the program name
  // Set (or replace) in the child's environment. Every CPU_DEVICE_* variable of the
  // test's own environment is dropped first, so a developer's shell settings cannot
  // change a result.
  std::map<std::string, std::string> environment;
  // When not empty, the child's standard output is this file, opened for writing
  // (e.g. /dev/full), and ChildResult::out stays empty.
  std::string stdoutPath;
};

ChildResult runChild(const std::string& program, const ChildOptions& options = {});

// A readable account of a result for assertion messages.
std::string describe(const ChildResult& result);

}  // namespace programtests
