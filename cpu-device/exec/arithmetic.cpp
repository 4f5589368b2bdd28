// Handlers of the opcodes that exist for integer and floating-point types alike.
#include "exec/arith.h"
#include "exec/handlers.h"

namespace cpudev::exec {
namespace {

bool floating(const Step& step) { return ptx::isFloat(step.inst->type); }

}  // namespace

void execAdd(Block& block, const Step& step) {
  floating(step) ? floatAdd(block, step) : intAdd(block, step);
}
void execSub(Block& block, const Step& step) {
  floating(step) ? floatSub(block, step) : intSub(block, step);
}
void execMul(Block& block, const Step& step) {
  floating(step) ? floatMul(block, step) : intMul(block, step);
}
void execMad(Block& block, const Step& step) {
  floating(step) ? floatFma(block, step) : intMad(block, step);
}
void execFma(Block& block, const Step& step) { floatFma(block, step); }
void execDiv(Block& block, const Step& step) {
  floating(step) ? floatDiv(block, step) : intDiv(block, step);
}
void execRem(Block& block, const Step& step) { intDiv(block, step); }
void execAbs(Block& block, const Step& step) {
  floating(step) ? floatAbs(block, step) : intAbs(block, step);
}
void execNeg(Block& block, const Step& step) {
  floating(step) ? floatNeg(block, step) : intNeg(block, step);
}
void execMin(Block& block, const Step& step) {
  floating(step) ? floatMin(block, step) : intMin(block, step);
}
void execMax(Block& block, const Step& step) {
  floating(step) ? floatMax(block, step) : intMax(block, step);
}

}  // namespace cpudev::exec
