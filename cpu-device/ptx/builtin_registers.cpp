#include "ptx/builtin_registers.h"

namespace cpudev::ptx {

namespace {

constexpr SpecialRegInfo kSpecials[] = {
    {"%tid.x", SpecialReg::TidX, Type::U32},       {"%tid.y", SpecialReg::TidY, Type::U32},
    {"%tid.z", SpecialReg::TidZ, Type::U32},       {"%ntid.x", SpecialReg::NtidX, Type::U32},
    {"%ntid.y", SpecialReg::NtidY, Type::U32},     {"%ntid.z", SpecialReg::NtidZ, Type::U32},
    {"%ctaid.x", SpecialReg::CtaidX, Type::U32},   {"%ctaid.y", SpecialReg::CtaidY, Type::U32},
    {"%ctaid.z", SpecialReg::CtaidZ, Type::U32},   {"%nctaid.x", SpecialReg::NctaidX, Type::U32},
    {"%nctaid.y", SpecialReg::NctaidY, Type::U32}, {"%nctaid.z", SpecialReg::NctaidZ, Type::U32},
    {"%laneid", SpecialReg::LaneId, Type::U32},    {"%warpid", SpecialReg::WarpId, Type::U32},
    {"%nwarpid", SpecialReg::NWarpId, Type::U32},  {"%smid", SpecialReg::SmId, Type::U32},
    {"%nsmid", SpecialReg::NSmId, Type::U32},      {"%gridid", SpecialReg::GridId, Type::U64},
    {"%lanemask_eq", SpecialReg::LanemaskEq, Type::U32}, {"%lanemask_lt", SpecialReg::LanemaskLt, Type::U32},
    {"%lanemask_le", SpecialReg::LanemaskLe, Type::U32}, {"%lanemask_gt", SpecialReg::LanemaskGt, Type::U32},
    {"%lanemask_ge", SpecialReg::LanemaskGe, Type::U32}, {"%clock", SpecialReg::Clock, Type::U32},
    {"%clock64", SpecialReg::Clock64, Type::U64},  {"%globaltimer", SpecialReg::GlobalTimer, Type::U64},
    {"%dynamic_smem_size", SpecialReg::DynamicSmemSize, Type::U32},
    {"%total_smem_size", SpecialReg::TotalSmemSize, Type::U32},
};

constexpr std::string_view kUnprovidedPrefixes[] = {
    "%envreg", "%pm", "%clock_hi", "%globaltimer_", "%aggr_smem_size", "%reserved_smem_offset",
    "%cluster", "%nclusterid", "%is_explicit_cluster", "%current_graph_exec", "%tid", "%ntid",
    "%ctaid", "%nctaid"};

}  // namespace

const SpecialRegInfo* findSpecialRegister(std::string_view name) {
  for (const SpecialRegInfo& info : kSpecials) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const SpecialRegInfo& specialRegisterInfo(SpecialReg reg) {
  for (const SpecialRegInfo& info : kSpecials) {
    if (info.reg == reg) return info;
  }
  return kSpecials[0];
}

bool isUnprovidedSpecialRegister(std::string_view name) {
  for (std::string_view prefix : kUnprovidedPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace cpudev::ptx
