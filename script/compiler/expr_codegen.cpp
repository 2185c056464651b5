// Code generation for expression trees of the script compiler.
#include <cstring>

#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"

namespace script_cc {

// Walks an expression tree and emits register code for it, either as a value left in rA
// (GenExpression) or as a jump on its truth (GenCondition). The two call each other: comparisons
// and logical operators used as values go through a condition, and other nodes used as conditions
// are computed and compared with 0. rA and rB are roles, not fixed registers, since stores, saved
// operands and calls can change which physical register plays them. The Top functions start each
// tree with a fresh register assignment, and GenExpressionTop records where the result ended up.
int g_last_result_register;

namespace {

// Gives -1 for a code that is no plain binary operator, which sends GenExpression on to its
// comparison path.
int BinaryOpcode(int code) {
  switch (code) {
    case kNodeMul:
    case kNodeMulUnsigned: return kOpMul;
    case kNodeDiv:
    case kNodeDivUnsigned: return kOpDiv;
    case kNodeMod:
    case kNodeModUnsigned: return kOpMod;
    case kNodeAdd: return kOpAdd;
    case kNodeSub: return kOpSub;
    // Only right shifts need two forms here: the signed one copies the sign bit down, the unsigned
    // one brings in zeros.
    case kNodeShr: return kOpSar;
    case kNodeShrUnsigned: return kOpShr;
    case kNodeShl:
    case kNodeShlUnsigned: return kOpShl;
    case kNodeAnd: return kOpAnd;
    case kNodeOr: return kOpOr;
    case kNodeXor: return kOpXor;
    case kNodeFmul: return kOpFmul;
    case kNodeFdiv: return kOpFdiv;
    case kNodeFmod: return kOpFmod;
    case kNodeFadd: return kOpFadd;
    case kNodeFsub: return kOpFsub;
    default: return -1;
  }
}

// right; save; left; restore; then rA = rA op rB.
void GenBinary(int opcode, int left, int right) {
  // The right side goes first so that the left one ends in rA, the register the operation
  // overwrites. For 7 - 2, rB holds 2, rA holds 7, and rA becomes 5.
  GenExpression(right);
  SaveResult();
  GenExpression(left);
  RestoreSaved();
  EmitOpReg(opcode, Pair(RegB(), RegA()));
}

void SwapSlots() {
  int t = g_result_slot;
  g_result_slot = g_second_slot;
  g_second_slot = t;
}

int StoreWidthOp(int base_op, int code) {
  // base_op is the byte form; word and long follow it.
  switch (code) {
    case kNodeStore + kWidthSChar:
    case kNodeStore + kWidthUChar:
    case kNodeCompoundStore + kWidthSChar:
    case kNodeCompoundStore + kWidthUChar: return base_op;
    case kNodeStore + kWidthShort:
    case kNodeStore + kWidthUShort:
    case kNodeCompoundStore + kWidthShort:
    case kNodeCompoundStore + kWidthUShort: return base_op + 1;
    default: return base_op + 2;
  }
}

void GenStore(int node) {
  int code = Cell(node, 0);
  int object = Cell(node, 1);
  int value = Cell(node, 2);
  int ocode = Cell(object, 0);
  // A global or local target has its address in the instruction itself, so no register is spent on
  // it and the value simply stays in rA as the result of the assignment.
  if (ocode == kNodeGlobal) {
    GenExpression(value);
    EmitOpRegDword(StoreWidthOp(kOpStoreSymB, code), Both(RegA()), static_cast<uint32_t>(Cell(object, 1)));
    return;
  }
  if (ocode == kNodeLocal) {
    GenExpression(value);
    EmitOpRegDword(StoreWidthOp(kOpStoreLocB, code), Pair(RegA(), kRegFrame), static_cast<uint32_t>(Cell(object, 1)));
    return;
  }
  GenExpression(value);
  SaveResult();
  GenExpression(Cell(object, 1));
  RestoreSaved();
  EmitOpReg(StoreWidthOp(kOpStoreIndB, code), Pair(RegB(), RegA()));
  // After the store rA holds the address and rB the value. An assignment yields its value, so the
  // roles are exchanged without emitting a move.
  SwapSlots();
}

int LoadIndirectOp(int code) {
  switch (code) {
    case kNodeCompoundStore + kWidthSChar: return kOpLoadIndSB;
    case kNodeCompoundStore + kWidthUChar: return kOpLoadIndB;
    case kNodeCompoundStore + kWidthShort: return kOpLoadIndSW;
    case kNodeCompoundStore + kWidthUShort: return kOpLoadIndW;
    default: return kOpLoadIndL;
  }
}

// The target's address is computed once: it is kept in a spare register (or on the stack)
// while the old value is loaded and combined.
void GenCompoundAssign(int node) {
  int code = Cell(node, 0);
  int object = Cell(node, 1);
  int value = Cell(node, 2);
  int op = BinaryOpcode(Cell(node, 3));
  // A global or local node evaluates to its own address, so it can be passed on as it is; an
  // indirect node supplies its address expression instead.
  int address = Cell(object, 0) == kNodeIndirect ? Cell(object, 1) : object;
  GenExpression(value);
  SaveResult();
  GenExpression(address);
  RestoreSaved();
  int keep = AllocRegister();
  int keep_reg = keep >= 0 ? g_reg_map[keep] : -1;
  if (keep >= 0) EmitOpReg(kOpMovRR, Pair(RegA(), keep_reg));
  else EmitOpReg(kOpPush, Both(RegA()));
  // The load overwrites the address in rA with the old value, which is why the copy had to be made
  // just before.
  EmitOpReg(LoadIndirectOp(code), Both(RegA()));
  EmitOpReg(op, Pair(RegB(), RegA()));
  int store = StoreWidthOp(kOpStoreIndB, code);
  if (keep >= 0) {
    EmitOpReg(store, Pair(RegA(), keep_reg));
    FreeRegisterSlot(keep);
  } else {
    // The right operand in rB is already used up, so rB can take the address back.
    EmitOpReg(kOpPop, Pair(kRegStack, RegB()));
    EmitOpReg(store, Pair(RegA(), RegB()));
  }
}

// ++ and -- on a float add or subtract 1.0. The object's address is in rA.
void GenFloatStep(int node) {
  bool post = Cell(node, 0) == kNodeFloatStepPost;
  // Only the sign of the stored amount matters; its size is not used.
  float step = Cell(node, 2) > 0 ? 1.0f : -1.0f;
  uint32_t bits;
  std::memcpy(&bits, &step, 4);
  GenExpression(Cell(node, 1));
  int a = RegA(), b = RegB();
  EmitOpReg(kOpLoadIndL, Pair(a, b));
  // The old value goes below the address on the stack, so the pops must come in the reverse order.
  // For a post-increment of 2.5, rB becomes 3.5 and is stored, then 2.5 is popped into rA as the
  // result.
  if (post) EmitOpReg(kOpPush, Both(b));
  // rA is needed for the step constant, so the address waits on the stack during the addition.
  EmitOpReg(kOpPush, Both(a));
  EmitOpRegDword(kOpMovImm, Both(a), bits);
  EmitOpReg(kOpFadd, Pair(a, b));
  EmitOpReg(kOpPop, Pair(kRegStack, a));
  EmitOpReg(kOpStoreIndL, Pair(b, a));
  if (post) EmitOpReg(kOpPop, Pair(kRegStack, a));
  else EmitOpReg(kOpMovRR, Pair(b, a));
}

// A value narrowed to a small type by a cast.
void GenNarrow(int node) {
  GenExpression(Cell(node, 1));
  int type = Cell(node, 2);
  int a = RegA(), b = RegB();
  if (type == kTypeUChar || type == kTypeUShort) {
    EmitOpRegDword(kOpMovImm, Both(b), type == kTypeUChar ? 0xFFu : 0xFFFFu);
    EmitOpReg(kOpAnd, Pair(b, a));
    return;
  }
  // The shift pair moves the low part to the top and brings it back with its sign. For a signed
  // char 32 - 8 = 24: 0x180 becomes 0x80000000, then 0xFFFFFF80, which is -128. Masking the same
  // value for an unsigned char gives 128.
  EmitOpRegDword(kOpMovImm, Both(b), type == kTypeChar ? 24u : 16u);
  EmitOpReg(kOpShl, Pair(b, a));
  EmitOpReg(kOpSar, Pair(b, a));
}

void GenCall(int node) {
  int callee = Cell(node, 1);
  int count = 0;
  for (int item = Cell(node, 2); item != 0; item = Cell(item, 1)) {
    int arg = Cell(item, 0);
    int code = Cell(arg, 0);
    if (code == kNodeConstant) {
      // A constant is pushed from the instruction and needs no register.
      EmitOpDword(kOpPushImm, static_cast<uint32_t>(Cell(arg, 1)));
    } else {
      GenExpression(arg);
      EmitOpReg(kOpPush, Both(RegA()));
    }
    count++;
  }
  // A computed callee is evaluated after the arguments are pushed, because evaluating an argument
  // would overwrite it in rA.
  if (Cell(callee, 0) != kNodeFunctionAddress) GenExpression(callee);
  // A live value in r0 is carried into the result's register for the call and brought back
  // afterwards, so the register map is the same whether or not this call runs (it may sit in
  // one branch of && || ?:).
  int before = RegA();
  int other = 0;
  while (other < 6 && g_reg_map[other] != 0) other++;
  // The second slot is excluded because between operations it holds only scratch; a value still
  // needed sits in a slot set aside by SaveResult or on the stack.
  bool live = other < 6 && other != g_result_slot && other != g_second_slot && RegisterSlotUsed(other);
  MoveResultToRegister(0, true);
  if (Cell(callee, 0) == kNodeFunctionAddress) EmitLabelOperand(kOpCall, -1, g_symbols[Cell(callee, 1)].data);
  else EmitOpReg(kOpCallReg, Both(0));
  // The caller drops the arguments, 4 bytes each, so three arguments add 12 to the stack register.
  if (count > 0) EmitOpRegDword(kOpAddImm, Both(kRegStack), static_cast<uint32_t>(count) * 4u);
  if (before != 0 && live) {
    EmitOpReg(kOpXchg, Pair(0, before));
    // The exchange has put the result back in its former register and the live value back in r0,
    // so both map entries must follow.
    g_reg_map[g_result_slot] = before;
    g_reg_map[other] = 0;
  }
}

}  // namespace

// On return the value is in RegA() as it stands then, which may be another register than on entry.
// Callers must read RegA() again after each nested call.
void GenExpression(int node) {
  int code = Cell(node, 0);
  // Good only for the leaf cases below, which emit nothing before using it.
  int a = RegA();
  switch (code) {
    case kNodeGlobal: EmitOpRegDword(kOpMovLabel, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case kNodeLocal: EmitOpRegDword(kOpLea, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case kNodeIndirect:
    // Used as a value, an indirect node gives the address it refers to. Reading the memory there
    // is the job of the kNodeLoadIndirect codes.
    case kNodeAddressOf: GenExpression(Cell(node, 1)); return;
    case kNodeLoadGlobal + kWidthLong:
    case kNodeLoadGlobal + kWidthSChar:
    case kNodeLoadGlobal + kWidthUChar:
    case kNodeLoadGlobal + kWidthShort:
    case kNodeLoadGlobal + kWidthUShort: {
      // Indexed by width, so the order of the entries must follow the kWidth values; the same
      // holds for the tables below.
      static const int kOps[] = {kOpLoadSymL, kOpLoadSymSB, kOpLoadSymB, kOpLoadSymSW, kOpLoadSymW};
      EmitOpRegDword(kOps[code - kNodeLoadGlobal], Both(a), static_cast<uint32_t>(Cell(node, 1)));
      return;
    }
    case kNodeLoadLocal + kWidthLong:
    case kNodeLoadLocal + kWidthSChar:
    case kNodeLoadLocal + kWidthUChar:
    case kNodeLoadLocal + kWidthShort:
    case kNodeLoadLocal + kWidthUShort: {
      static const int kOps[] = {kOpLoadLocL, kOpLoadLocSB, kOpLoadLocB, kOpLoadLocSW, kOpLoadLocW};
      EmitOpRegDword(kOps[code - kNodeLoadLocal], Both(a), static_cast<uint32_t>(Cell(node, 1)));
      return;
    }
    case kNodeLoadIndirect + kWidthLong:
    case kNodeLoadIndirect + kWidthSChar:
    case kNodeLoadIndirect + kWidthUChar:
    case kNodeLoadIndirect + kWidthShort:
    case kNodeLoadIndirect + kWidthUShort: {
      static const int kOps[] = {kOpLoadIndL, kOpLoadIndSB, kOpLoadIndB, kOpLoadIndSW, kOpLoadIndW};
      GenExpression(Cell(node, 1));
      EmitOpReg(kOps[code - kNodeLoadIndirect], Both(RegA()));
      return;
    }
    case kNodeConstant: EmitOpRegDword(kOpMovImm, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case kNodeFunctionAddress: EmitLabelOperand(kOpMovLabel, Both(a), g_symbols[Cell(node, 1)].data); return;
    case kNodeString: {
      int length = Cell(node, 2);
      // Space is reserved even when there is no buffer to copy into, so the data size comes out
      // the same.
      VmAddr address = PlaceData(length);
      if (uint8_t* p = DataHost(address)) {
        const char* text = g_name_buffer + Cell(node, 1);
        // The copy ends at the terminator or after length bytes, whichever comes first, and so
        // never runs past the reserved block.
        std::memcpy(p, text, strnlen(text, static_cast<size_t>(length)));
      }
      EmitOpRegDword(kOpMovLabel, Both(a), address);
      return;
    }
    case kNodeCall: GenCall(node); return;
    case kNodeNegate:
    case kNodeLogicalNot:
    case kNodeBitNot:
    case kNodeFnegate:
    case kNodeFloatToInt:
    case kNodeIntToFloat: {
      GenExpression(Cell(node, 1));
      int op = code == kNodeNegate       ? kOpNeg
               : code == kNodeLogicalNot ? kOpSet
               : code == kNodeBitNot     ? kOpNot
               : code == kNodeFnegate    ? kOpFneg
               : code == kNodeFloatToInt ? kOpFtoi
                                         : kOpItof;
      EmitOpReg(op, Both(RegA()));
      return;
    }
    case kNodeStepPost:
    case kNodeStepPre:
      GenExpression(Cell(node, 1));
      EmitOpRegDword(code == kNodeStepPost ? kOpPostop : kOpPreop, Both(RegA()), static_cast<uint32_t>(Cell(node, 2)));
      return;
    case kNodePostIncByte:
    case kNodePreIncByte:
    case kNodePostDecByte:
    case kNodePreDecByte:
    case kNodePostIncShort:
    case kNodePreIncShort:
    case kNodePostDecShort:
    case kNodePreDecShort: {
      // The entries must stand in the order of the node codes from kNodePostIncByte on.
      static const int kOps[] = {kOpPostincB, kOpPreincB, kOpPostdecB, kOpPredecB,
                                 kOpPostincW, kOpPreincW, kOpPostdecW, kOpPredecW};
      GenExpression(Cell(node, 1));
      EmitOpReg(kOps[code - kNodePostIncByte], Both(RegA()));
      return;
    }
    case kNodeFloatStepPre:
    case kNodeFloatStepPost: GenFloatStep(node); return;
    case kNodeNarrow: GenNarrow(node); return;
    case kNodeConditional: {
      int else_label = NewLabel();
      GenCondition(Cell(node, 1), false, else_label);
      GenExpression(Cell(node, 2));
      // Both arms have to deliver in the same physical register, since the code after end_label is
      // the same for either. This is the register the first arm ended in.
      int p = RegA();
      int end_label = NewLabel();
      GenJump(end_label);
      DefineLabel(else_label);
      GenExpression(Cell(node, 3));
      // Forced, because the value already exists and changing only the map would leave it in the
      // wrong register. It must come before end_label, or the first arm would run the move too.
      MoveResultToRegister(p, true);
      DefineLabel(end_label);
      return;
    }
    case kNodeStore + kWidthLong:
    case kNodeStore + kWidthSChar:
    case kNodeStore + kWidthUChar:
    case kNodeStore + kWidthShort:
    case kNodeStore + kWidthUShort: GenStore(node); return;
    case kNodeCompoundStore + kWidthLong:
    case kNodeCompoundStore + kWidthSChar:
    case kNodeCompoundStore + kWidthUChar:
    case kNodeCompoundStore + kWidthShort:
    case kNodeCompoundStore + kWidthUShort: GenCompoundAssign(node); return;
    case kNodeComma:
      GenExpression(Cell(node, 1));
      GenExpression(Cell(node, 2));
      return;
    default: break;
  }
  int op = BinaryOpcode(code);
  if (op >= 0) {
    GenBinary(op, Cell(node, 1), Cell(node, 2));
    return;
  }
  // Comparisons and logical operators as values: 0 or 1.
  int true_label = NewLabel();
  GenCondition(node, true, true_label);
  EmitOpRegDword(kOpMovImm, Both(RegA()), 0);
  int end_label = NewLabel();
  GenJump(end_label);
  DefineLabel(true_label);
  EmitOpRegDword(kOpMovImm, Both(RegA()), 1);
  DefineLabel(end_label);
}

// Jumps to label when the truth of node equals t and falls through otherwise. Passing t down lets
// negation and short-circuit operators compile to jumps alone.
void GenCondition(int node, bool t, int label) {
  int code = Cell(node, 0);
  switch (code) {
    case kNodeLoadGlobal + kWidthLong:
    case kNodeLoadGlobal + kWidthSChar:
    case kNodeLoadGlobal + kWidthUChar:
    case kNodeLoadGlobal + kWidthShort:
    case kNodeLoadGlobal + kWidthUShort:
    case kNodeLoadLocal + kWidthLong:
    case kNodeLoadLocal + kWidthSChar:
    case kNodeLoadLocal + kWidthUChar:
    case kNodeLoadLocal + kWidthShort:
    case kNodeLoadLocal + kWidthUShort: {
      // Relies on the local load codes being numbered above the global ones.
      bool local = code >= kNodeLoadLocal;
      int k = local ? code - kNodeLoadLocal : code - kNodeLoadGlobal;
      // Signedness does not matter when testing for zero, so five widths shrink to three opcodes.
      // An unsigned short gives 1, the opcode after the byte form.
      int width = k == kWidthLong ? 2 : (k <= kWidthUChar ? 0 : 1);  // long, byte, word
      int op = (local ? kOpZeroLocB : kOpZeroSymB) + width;
      EmitOpDword(op, static_cast<uint32_t>(Cell(node, 1)));
      GenJumpIf(t, label);
      return;
    }
    case kNodeConstant:
      // The outcome is known now, so either an unconditional jump or nothing is emitted. A
      // constant 5 with t true jumps; with t false it falls through.
      if ((Cell(node, 1) != 0) == t) GenJump(label);
      return;
    case kNodeLogicalNot: GenCondition(Cell(node, 1), !t, label); return;
    case kNodeAndAnd:
      if (t) {
        int skip = NewLabel();
        // A false left side already decides the result, so it jumps over the right side to the
        // fall-through point.
        GenCondition(Cell(node, 1), false, skip);
        GenCondition(Cell(node, 2), true, label);
        DefineLabel(skip);
      } else {
        // With t false either side being false is enough, so both aim at label and no extra label
        // is needed.
        GenCondition(Cell(node, 1), false, label);
        GenCondition(Cell(node, 2), false, label);
      }
      return;
    case kNodeOrOr:
      if (t) {
        GenCondition(Cell(node, 1), true, label);
        GenCondition(Cell(node, 2), true, label);
      } else {
        int skip = NewLabel();
        // The mirror of the case above: a true left side settles it, and falling through means the
        // whole condition is true.
        GenCondition(Cell(node, 1), true, skip);
        GenCondition(Cell(node, 2), false, label);
        DefineLabel(skip);
      }
      return;
    default: break;
  }
  struct Jumps {
    int code;
    int if_true;
    // The exact opposite of if_true, used when the jump is wanted on a false comparison.
    int if_false;
    bool is_float;
  };
  static const Jumps kJumps[] = {
      {kNodeGt, kOpJg, kOpJle, false}, {kNodeGtUnsigned, kOpJa, kOpJbe, false}, {kNodeGtFloat, kOpJg, kOpJle, true},
      {kNodeGe, kOpJge, kOpJl, false}, {kNodeGeUnsigned, kOpJae, kOpJb, false}, {kNodeGeFloat, kOpJge, kOpJl, true},
      {kNodeLt, kOpJl, kOpJge, false}, {kNodeLtUnsigned, kOpJb, kOpJae, false}, {kNodeLtFloat, kOpJl, kOpJge, true},
      {kNodeLe, kOpJle, kOpJg, false}, {kNodeLeUnsigned, kOpJbe, kOpJa, false}, {kNodeLeFloat, kOpJle, kOpJg, true},
      {kNodeEq, kOpJe, kOpJne, false}, {kNodeNe, kOpJne, kOpJe, false},         {kNodeFeq, kOpJe, kOpJne, true},
      {kNodeFne, kOpJne, kOpJe, true},
  };
  for (const Jumps& j : kJumps) {
    if (j.code != code) continue;
    // GenBinary ends with the subtraction, and the jump must follow it directly to see its
    // outcome. For 3 > 5 the difference is -2, so the greater jump is not taken and its opposite
    // is.
    GenBinary(j.is_float ? kOpFsub : kOpSub, Cell(node, 1), Cell(node, 2));
    EmitLabelOperand(t ? j.if_true : j.if_false, -1, label);
    return;
  }
  GenExpression(node);
  EmitOpRegDword(kOpCmpImm, Both(RegA()), 0);
  GenJumpIf(t, label);
}

void GenExpressionTop(int node) {
  // Gives up every slot and pending save, so no value may be held in them across top-level
  // expressions.
  ResetRegisters();
  GenExpression(node);
  // Read after generation, because the result may have moved from the register it was assigned at
  // the start.
  g_last_result_register = RegA();
}

void GenConditionTop(int node, bool jump_if_true, int label) {
  ResetRegisters();
  GenCondition(node, jump_if_true, label);
}

}  // namespace script_cc
