// Arithmetic shared by integer and floating-point types: the exec<Enum> handler of
// such an opcode picks one of these by the instruction's type.
#pragma once

#include "exec/block.h"

namespace cpudev::exec {

void intAdd(Block& block, const Step& step);
// add.cc, sub.cc, mad.cc (carry_arith.cpp)
void intAddCarry(Block& block, const Step& step);
void intSubCarry(Block& block, const Step& step);
void intMadCarry(Block& block, const Step& step);
void intSub(Block& block, const Step& step);
void intMul(Block& block, const Step& step);
void intMad(Block& block, const Step& step);
void intDiv(Block& block, const Step& step);
void intAbs(Block& block, const Step& step);
void intNeg(Block& block, const Step& step);
void intMin(Block& block, const Step& step);
void intMax(Block& block, const Step& step);

void floatAdd(Block& block, const Step& step);
void floatSub(Block& block, const Step& step);
void floatMul(Block& block, const Step& step);
void floatFma(Block& block, const Step& step);
void floatDiv(Block& block, const Step& step);
void floatAbs(Block& block, const Step& step);
void floatNeg(Block& block, const Step& step);
void floatMin(Block& block, const Step& step);
void floatMax(Block& block, const Step& step);

// Fails the block with IllegalInstruction: the instruction's form is not one the
// executor runs (the parser should have refused it).
void unsupportedForm(Block& block, const Step& step, const char* what);

}  // namespace cpudev::exec
