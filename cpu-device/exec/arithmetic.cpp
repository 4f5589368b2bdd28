// Handlers of the opcodes that exist for integer and floating-point types alike.
#include "exec/arith.h"
#include "exec/handlers.h"

namespace cpudev::exec {
namespace {

bool floating(const Step& step) { return ptx::isFloat(step.inst->type); }

}  // namespace

void execAdd(Block& block, const Step& step) {
  if (floating(step)) return floatAdd(block, step);
  step.inst->carryOut ? intAddCarry(block, step) : intAdd(block, step);
}
void execSub(Block& block, const Step& step) {
  if (floating(step)) return floatSub(block, step);
  step.inst->carryOut ? intSubCarry(block, step) : intSub(block, step);
}
void execMul(Block& block, const Step& step) {
  floating(step) ? floatMul(block, step) : intMul(block, step);
}
void execMad(Block& block, const Step& step) {
  if (floating(step)) return floatFma(block, step);
  step.inst->carryOut ? intMadCarry(block, step) : intMad(block, step);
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
