#include "fixture_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace cpudev::module::testing {

std::string fixturePath(const std::string& name) {
  return std::string(MODULE_FIXTURE_DIR) + "/" + name;
}

std::string readFixtureText(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + fixturePath(name));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> readFixtureBytes(const std::string& name) {
  const std::string text = readFixtureText(name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string normalisePtx(const std::string& text) {
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    // Words of the line, one space apart.
    std::istringstream words(line);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    if (joined.empty()) continue;
    out += joined + '\n';
  }
  return out;
}

std::pair<uint32_t, uint32_t> declaredPtxVersion(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(\.version\s+(\d+)\.(\d+))"))) {
    throw std::runtime_error("PTX without a .version directive");
  }
  return {static_cast<uint32_t>(std::stoul(match[1])),
          static_cast<uint32_t>(std::stoul(match[2]))};
}

std::multimap<uint32_t, std::string> cuobjdumpPtx(const std::string& variant) {
  std::multimap<uint32_t, std::string> found;
  const std::regex name(R"(.*\.sm_(\d+)\.ptx)");
  const std::string dir = fixturePath("cuobjdump/" + variant);
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string base = file.path().filename().string();
    std::smatch match;
    if (!std::regex_match(base, match, name)) continue;
    found.emplace(static_cast<uint32_t>(std::stoul(match[1])),
                  readFixtureText("cuobjdump/" + variant + "/" + base));
  }
  return found;
}

}  // namespace cpudev::module::testing
