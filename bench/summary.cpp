#include "summary.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace bench {

namespace {

constexpr int kLinearFrom = 1 << 16;
// Time per element may fall with n (fixed costs spread thinner) but should not rise
// by more than this from one size to the next.
constexpr double kLinearSlack = 1.5;
constexpr double kMaxRatioToPocl = 1.0;
constexpr double kMaxRatioToPlain = 1.0;  // strictly below: faster than one thread

std::optional<double> lookup(const TimingTable& timings, const std::string& name, int n) {
  auto const it = timings.find({name, n});
  if (it == timings.end()) return std::nullopt;
  return it->second;
}

std::string formatTime(std::optional<double> seconds) {
  if (!seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", *seconds * 1e3);
  return text;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b <= 0.0) return std::nullopt;
  return *a / *b;
}

std::string formatRatio(std::optional<double> r) {
  if (!r) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *r);
  return text;
}

std::string sizeName(int n) {
  int const log2 = static_cast<int>(std::lround(std::log2(static_cast<double>(n))));
  return (1 << log2) == n ? "2^" + std::to_string(log2) : std::to_string(n);
}

void printRow(std::ostream& out, const std::vector<std::string>& cells) {
  char text[64];
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::snprintf(text, sizeof text, i == 0 ? "%-7s" : " %14s", cells[i].c_str());
    out << text;
  }
  out << '\n';
}

void printLinearity(std::ostream& out, const std::string& name, const std::vector<int>& sizes,
                    const TimingTable& timings) {
  out << "growth of " << name << " from 2^16 (ns per element):";
  std::optional<double> previous;
  bool linear = true;
  bool measured = false;
  for (int n : sizes) {
    if (n < kLinearFrom) continue;
    std::optional<double> const seconds = lookup(timings, name, n);
    if (!seconds) continue;
    double const perElement = *seconds / n * 1e9;
    char text[64];
    std::snprintf(text, sizeof text, " %s %.3f", sizeName(n).c_str(), perElement);
    out << text;
    if (previous && perElement > kLinearSlack * *previous) linear = false;
    if (previous) measured = true;
    previous = perElement;
  }
  out << (measured ? (linear ? "  -> linear" : "  -> NOT linear") : "  -> not enough sizes")
      << '\n';
}

// strict: the value must be below the limit, not merely at it.
void printTarget(std::ostream& out, const std::string& what, std::optional<double> value,
                 double limit, bool strict) {
  bool const met = value && (strict ? *value < limit : *value <= limit);
  out << "target " << what << (strict ? " < " : " <= ") << formatRatio(limit) << ": "
      << formatRatio(value) << (value ? (met ? "  met" : "  MISSED") : "  not measured") << '\n';
}

}  // namespace

void printSummary(std::ostream& out, const std::vector<Implementation>& implementations,
                  const std::vector<int>& sizes, const TimingTable& timings) {
  bool const haveDevice = !implementations.empty() && implementations.front().name == "cpu_device";
  out << "\nsoftmax pipeline, time per call (median over repetitions; - : not run or failed)\n";
  for (const Implementation& implementation : implementations) {
    out << "  " << implementation.name << ": " << implementation.label << '\n';
  }
  std::vector<std::string> header = {"n"};
  for (const Implementation& implementation : implementations)
    header.push_back(implementation.name);
  if (haveDevice) {
    header.push_back("dev/pocl");
    header.push_back("dev/plain");
  }
  printRow(out, header);
  for (int n : sizes) {
    std::vector<std::string> row = {sizeName(n)};
    for (const Implementation& implementation : implementations) {
      row.push_back(formatTime(lookup(timings, implementation.name, n)));
    }
    if (haveDevice) {
      auto const device = lookup(timings, "cpu_device", n);
      row.push_back(formatRatio(ratio(device, lookup(timings, "pocl", n))));
      row.push_back(formatRatio(ratio(device, lookup(timings, "plain", n))));
    }
    printRow(out, row);
  }
  for (const Implementation& implementation : implementations) {
    printLinearity(out, implementation.name, sizes, timings);
  }
  if (haveDevice) {
    int const largest = sizes.back();
    auto const device = lookup(timings, "cpu_device", largest);
    std::string const at = " at " + sizeName(largest);
    printTarget(out, "cpu_device/pocl" + at, ratio(device, lookup(timings, "pocl", largest)),
                kMaxRatioToPocl, /*strict=*/false);
    printTarget(out, "cpu_device/plain" + at, ratio(device, lookup(timings, "plain", largest)),
                kMaxRatioToPlain, /*strict=*/true);
  }
}

}  // namespace bench
