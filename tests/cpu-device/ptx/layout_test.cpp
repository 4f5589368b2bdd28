// Where the parser puts things: parameter offsets as the ABI lays them out, the shared,
// dynamic shared and local windows, variable initial bytes, and the module header.
#include <gtest/gtest.h>

#include "ptx_test_support.h"

namespace cpudev::ptx::test {
namespace {

const char* const kHeader = ".version 9.0\n.target sm_75\n.address_size 64\n";

struct ParamLayout {
  const char* name;
  Type type;
  uint32_t offset, size, align;
};

TEST(ParamLayoutTest, EachParameterStartsAtItsAlignment) {
  Module module = parseOk(std::string(kHeader) +
                          ".visible .entry k(.param .u8 a, .param .u32 b, .param .u16 c,\n"
                          "  .param .align 16 .b8 d[20], .param .f64 e,\n"
                          "  .param .u64 .ptr .global .align 8 p, .param .b8 tail[3])\n"
                          "{ ret; }\n");
  const Kernel& kernel = module.kernels.at(0);
  const ParamLayout expected[] = {
      {"a", Type::U8, 0, 1, 1},    {"b", Type::U32, 4, 4, 4},   {"c", Type::U16, 8, 2, 2},
      {"d", Type::B8, 16, 20, 16}, {"e", Type::F64, 40, 8, 8},  {"p", Type::U64, 48, 8, 8},
      {"tail", Type::B8, 56, 3, 1}};
  ASSERT_EQ(kernel.params.size(), std::size(expected));
  for (size_t i = 0; i < kernel.params.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(kernel.params[i].name, expected[i].name);
    EXPECT_EQ(kernel.params[i].type, expected[i].type);
    EXPECT_EQ(kernel.params[i].offset, expected[i].offset);
    EXPECT_EQ(kernel.params[i].size, expected[i].size);
    EXPECT_EQ(kernel.params[i].align, expected[i].align);
  }
  EXPECT_EQ(kernel.paramBytes, 59u);
}

TEST(ParamLayoutTest, KernelWithoutParameters) {
  Module module = parseOk(std::string(kHeader) + ".entry empty()\n{ ret; }\n.entry bare\n{ ret; }\n");
  ASSERT_EQ(module.kernels.size(), 2u);
  EXPECT_TRUE(module.kernels[0].params.empty());
  EXPECT_EQ(module.kernels[1].paramBytes, 0u);
  EXPECT_EQ(module.findKernel("bare"), &module.kernels[1]);
  EXPECT_EQ(module.findKernel("missing"), nullptr);
}

TEST(SharedLayoutTest, ModuleThenKernelVariablesThenDynamicAtSixteen) {
  Module module = parseOk(std::string(kHeader) +
                          ".shared .align 8 .b8 m1[12];\n"                   // 0..12
                          ".entry a()\n{\n"
                          "  .shared .align 4 .b32 a1[3];\n"                  // 12..24
                          "  .shared .align 16 .b8 a2[1];\n"                  // 32..33
                          "  ret;\n}\n"
                          ".extern .shared .align 32 .b8 ext[];\n"
                          ".entry b()\n{\n"
                          "  .shared .b8 b1[5];\n"                            // 12..17
                          "  .reg .b32 %r<2>;\n"
                          "  mov.u32 %r1, ext;\n"
                          "  ret;\n}\n"
                          ".entry c()\n{\n  ret;\n}\n");
  auto variable = [&](const char* name) -> const Variable& {
    for (const Variable& v : module.variables) {
      if (v.name == name) return v;
    }
    ADD_FAILURE() << "no variable " << name;
    return module.variables.at(0);
  };
  EXPECT_EQ(variable("m1").offset, 0u);
  EXPECT_EQ(variable("m1").kernel, -1);
  EXPECT_EQ(variable("a1").offset, 12u);
  EXPECT_EQ(variable("a1").size, 12u);
  EXPECT_EQ(variable("a1").kernel, 0);
  EXPECT_EQ(variable("a2").offset, 32u);
  EXPECT_EQ(variable("b1").offset, 12u);
  EXPECT_EQ(variable("b1").kernel, 1);
  EXPECT_TRUE(variable("ext").external);
  EXPECT_EQ(variable("ext").size, 0u);

  const Kernel& a = module.kernels.at(0);
  EXPECT_EQ(a.staticSharedBytes, 33u);
  EXPECT_EQ(a.dynamicSharedOffset, 48u);
  const Kernel& b = module.kernels.at(1);
  EXPECT_EQ(b.staticSharedBytes, 17u);
  EXPECT_EQ(b.dynamicSharedOffset, 32u);  // ext asks for 32-byte alignment
  EXPECT_EQ(b.code.at(0).operands[1].kind, OperandKind::Imm);
  EXPECT_EQ(b.code.at(0).operands[1].imm, 32u);
  const Kernel& c = module.kernels.at(2);
  EXPECT_EQ(c.staticSharedBytes, 12u);
  EXPECT_EQ(c.dynamicSharedOffset, 32u);
}

TEST(LocalLayoutTest, LocalVariablesGiveThePerThreadSize) {
  Module module = parseOk(std::string(kHeader) +
                          ".entry k()\n{\n"
                          "  .local .align 8 .b8 __local_depot0[40];\n"
                          "  .local .u16 extra;\n"
                          "  .reg .b64 %SPL;\n"
                          "  mov.u64 %SPL, extra;\n"
                          "  ret;\n}\n");
  const Kernel& kernel = module.kernels.at(0);
  EXPECT_EQ(kernel.localBytes, 42u);
  EXPECT_EQ(kernel.code.at(0).operands[1].imm, 40u);
  EXPECT_EQ(kernel.registerNames[static_cast<unsigned>(Bank::B64)].at(0), "%SPL");
}

struct InitCase {
  const char* declaration;
  uint64_t size;
  std::vector<uint8_t> init;
};

class InitializerTest : public testing::TestWithParam<InitCase> {};

TEST_P(InitializerTest, BytesAreLittleEndianElementsThenZeros) {
  const InitCase& c = GetParam();
  Module module = parseOk(std::string(kHeader) + c.declaration + "\n");
  ASSERT_EQ(module.variables.size(), 1u);
  EXPECT_EQ(module.variables[0].size, c.size);
  EXPECT_EQ(module.variables[0].init, c.init);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, InitializerTest,
    testing::Values(
        InitCase{".global .align 8 .u16 h[3] = {1, -1, 0x1234};", 6, {1, 0, 0xFF, 0xFF, 0x34, 0x12}},
        InitCase{".const .f32 cf[2] = {0f3F800000, 2.5};", 8, {0, 0, 0x80, 0x3F, 0, 0, 0x20, 0x40}},
        InitCase{".global .f64 d = 0f3F800000;", 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        InitCase{".global .b8 s[] = {7, 8, 9};", 3, {7, 8, 9}},
        InitCase{".global .u32 z[4] = {5};", 16, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        InitCase{".global .s32 neg = -5;", 4, {0xFB, 0xFF, 0xFF, 0xFF}},
        InitCase{".const .b8 grid[2][2] = {{1, 2}, {3, 4}};", 4, {1, 2, 3, 4}},
        InitCase{".global .align 4 .f32 plain;", 4, {}}));

TEST(ModuleHeaderTest, VersionTargetAndAcceptedExternals) {
  Module module = parseOk(
      "//\n// Generated by a compiler\n//\n"
      ".version 8.5\n.target sm_75, debug\n.address_size 64\n"
      ".extern .func (.param .b32 func_retval0) vprintf\n(\n.param .b64 a,\n.param .b64 b\n)\n;\n"
      ".file 1 \"k.cu\"\n"
      ".visible .entry k() .maxntid 128, 2 .minnctapersm 4\n{\n"
      "  .loc 1 3 5\n  ret;\n}\n"
      ".entry r() .reqntid 32\n{\n  ret;\n}\n");
  EXPECT_EQ(module.name, "t.ptx");
  EXPECT_EQ(module.versionMajor, 8u);
  EXPECT_EQ(module.versionMinor, 5u);
  EXPECT_EQ(module.target, "sm_75,debug");
  EXPECT_EQ(module.addressSize, 64u);
  ASSERT_EQ(module.kernels.size(), 2u);
  EXPECT_EQ(module.kernels[0].maxntid, (std::array<uint32_t, 3>{128, 2, 1}));
  EXPECT_EQ(module.kernels[0].reqntid, (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(module.kernels[1].reqntid, (std::array<uint32_t, 3>{32, 1, 1}));
  EXPECT_EQ(module.kernels[0].code.at(0).line, 17u);
}

}  // namespace
}  // namespace cpudev::ptx::test
