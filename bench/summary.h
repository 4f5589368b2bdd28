// The closing table: each implementation's time per call at each n, the CPU device's
// ratios to the two references, its growth with n, and the targets it is held to.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "implementations.h"

namespace bench {

// Seconds per pipeline call, by (implementation name, n); missing when a run failed.
using TimingTable = std::map<std::pair<std::string, int>, double>;

void printSummary(std::ostream& out, const std::vector<Implementation>& implementations,
                  const std::vector<int>& sizes, const TimingTable& timings);

}  // namespace bench
