// The device code build/softmax carries: its .nv_fatbin section, read back with the
// CPU device's module reader, must hold PTX of the four kernels under their mangled
// entry names for every configured architecture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "module/fatbin.h"
#include "text_lines.h"

namespace programtests {
namespace {

using cpudev::module::EntryKind;
using cpudev::module::FatBinary;
using cpudev::module::PtxEntry;

// Itanium mangling spells the parameter types into each name: _Z10computeExpPKffPfi is
// computeExp(const float*, float, float*, int), the 10 being the length of the name. Changing a
// kernel's parameter list therefore changes its entry here too.
const char* const kEntryNames[] = {"_Z7findMaxPKfPfi", "_Z10computeExpPKffPfi",
                                   "_Z10computeSumPKfPfi", "_Z14computeSoftmaxPffi"};

// One entry of CMAKE_CUDA_ARCHITECTURES, passed comma-separated ("75", "75-real", "75-virtual"): "-real" embeds
// machine code only, "-virtual" PTX only, a bare number both.
struct Architecture {
  uint32_t number = 0;
  bool ptx = true;
  bool machineCode = true;
};

// Splits the list at commas: "75,86-real" gives 75 with PTX and machine code, then 86 with machine
// code only. std::stoul stops at the dash, so the suffix doesn't disturb the number; an item that
// doesn't start with a number makes it throw.
std::vector<Architecture> configuredArchitectures() {
  std::vector<Architecture> list;
  std::string const all = SOFTMAX_CUDA_ARCHITECTURES;
  size_t start = 0;
  // At start == size() substr still returns an empty string, so an empty list or a trailing comma
  // adds no entry; start = end + 1 then ends the loop.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string const item = all.substr(start, end - start);
    if (!item.empty()) {
      Architecture arch;
      arch.number = static_cast<uint32_t>(std::stoul(item));
      arch.ptx = !contains(item, "-real");
      arch.machineCode = !contains(item, "-virtual");
      list.push_back(arch);
    }
    start = end + 1;
  }
  return list;
}

// A failed objcopy is only an EXPECT here, since gtest's ASSERT macros need a function returning
// void. If no file was written, the stream yields no bytes and SetUp stops on the empty vector.
std::vector<uint8_t> fatbinSection() {
  // One file per process: CTest runs this suite's cases side by side.
  std::string const path =
      ::testing::TempDir() + "softmax-nv_fatbin-" + std::to_string(getpid()) + ".bin";
  ChildOptions options;
  // "-O binary" writes the bare section contents without ELF headers. The separate output path
  // matters: given one file name, objcopy would rewrite the program itself.
  options.arguments = {"-O", "binary", "--only-section=.nv_fatbin", SOFTMAX_PROGRAM, path};
  ChildResult const run = runChild(SOFTMAX_OBJCOPY, options);
  EXPECT_TRUE(run.exited && run.exitCode == 0) << describe(run);
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

class ProgramFatBinary : public ::testing::Test {
 protected:
  // Runs before each case; a failed ASSERT here keeps the case's body from running.
  void SetUp() override {
    std::vector<uint8_t> const bytes = fatbinSection();
    ASSERT_FALSE(bytes.empty()) << "no .nv_fatbin section in " << SOFTMAX_PROGRAM;
    cpudev::Status const status = cpudev::module::readContainer(bytes.data(), bytes.size(), binary_);
    ASSERT_TRUE(status.ok()) << status.message;
    architectures_ = configuredArchitectures();
    ASSERT_FALSE(architectures_.empty()) << SOFTMAX_CUDA_ARCHITECTURES;
  }

  FatBinary binary_;
  std::vector<Architecture> architectures_;
};

TEST_F(ProgramFatBinary, HoldsPtxOfTheFourKernelsForEachConfiguredArchitecture) {
  for (Architecture const& arch : architectures_) {
    if (!arch.ptx) continue;
    const PtxEntry* found = nullptr;
    for (PtxEntry const& entry : binary_.ptx) {
      if (entry.info.architecture == arch.number) found = &entry;
    }
    ASSERT_NE(found, nullptr) << "no PTX for architecture " << arch.number;
    EXPECT_TRUE(contains(found->text, ".target sm_" + std::to_string(arch.number)));
    for (const char* name : kEntryNames) {
      // The leading ".entry " and the closing parenthesis make this match a whole entry name, not
      // a prefix of a longer one.
      EXPECT_TRUE(contains(found->text, ".entry " + std::string(name) + "("))
          << name << " missing from the PTX for " << arch.number;
    }
  }
}

TEST_F(ProgramFatBinary, HoldsMachineCodeForEachRealArchitecture) {
  for (Architecture const& arch : architectures_) {
    if (!arch.machineCode) continue;
    bool found = false;
    for (auto const& info : binary_.entries) {
      // The kind has to be compared as well, because a bare "75" embeds PTX under the same
      // architecture number.
      found = found || (info.kind == EntryKind::MachineCode && info.architecture == arch.number);
    }
    EXPECT_TRUE(found) << "no machine code for sm_" << arch.number;
  }
}

// What a GPU that cannot run the machine code would compile: the highest PTX.
TEST_F(ProgramFatBinary, SelectsTheHighestArchitecturesPtx) {
  uint32_t highest = 0;
  for (Architecture const& arch : architectures_) {
    // Entries without PTX don't count: for "75,86-real" the expected choice is 75.
    if (arch.ptx && arch.number > highest) highest = arch.number;
  }
  const PtxEntry* selected = nullptr;
  cpudev::Status const status = cpudev::module::selectPtx(binary_, selected);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->info.architecture, highest);
  EXPECT_EQ(selected->info.kind, EntryKind::Ptx);
}

}  // namespace
}  // namespace programtests
