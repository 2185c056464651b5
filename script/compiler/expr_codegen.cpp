// Code generation for expression trees of the script compiler.
#include <cstring>

#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"

namespace script_cc {

int g_last_result_register;

namespace {

int BinaryOpcode(int code) {
  switch (code) {
    case 37:
    case 38: return kOpMul;
    case 39:
    case 40: return kOpDiv;
    case 41:
    case 42: return kOpMod;
    case 43: return kOpAdd;
    case 44: return kOpSub;
    case 45: return kOpSar;
    case 46: return kOpShr;
    case 47:
    case 48: return kOpShl;
    case 63: return kOpAnd;
    case 64: return kOpOr;
    case 65: return kOpXor;
    case 92: return kOpFmul;
    case 93: return kOpFdiv;
    case 94: return kOpFmod;
    case 95: return kOpFadd;
    case 96: return kOpFsub;
    default: return -1;
  }
}

// right; save; left; restore; then rA = rA op rB.
void GenBinary(int opcode, int left, int right) {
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
    case 70:
    case 71:
    case 75:
    case 76: return base_op;
    case 72:
    case 73:
    case 77:
    case 78: return base_op + 1;
    default: return base_op + 2;
  }
}

void GenStore(int node) {
  int code = Cell(node, 0);
  int object = Cell(node, 1);
  int value = Cell(node, 2);
  int ocode = Cell(object, 0);
  if (ocode == 1) {
    GenExpression(value);
    EmitOpRegDword(StoreWidthOp(kOpStoreSymB, code), Both(RegA()), static_cast<uint32_t>(Cell(object, 1)));
    return;
  }
  if (ocode == 7) {
    GenExpression(value);
    EmitOpRegDword(StoreWidthOp(kOpStoreLocB, code), Pair(RegA(), 6), static_cast<uint32_t>(Cell(object, 1)));
    return;
  }
  GenExpression(value);
  SaveResult();
  GenExpression(Cell(object, 1));
  RestoreSaved();
  EmitOpReg(StoreWidthOp(kOpStoreIndB, code), Pair(RegB(), RegA()));
  SwapSlots();
}

int LoadIndirectOp(int code) {
  switch (code) {
    case 75: return kOpLoadIndSB;
    case 76: return kOpLoadIndB;
    case 77: return kOpLoadIndSW;
    case 78: return kOpLoadIndW;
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
  int address = Cell(object, 0) == 15 ? Cell(object, 1) : object;
  GenExpression(value);
  SaveResult();
  GenExpression(address);
  RestoreSaved();
  int keep = AllocRegister();
  int keep_reg = keep >= 0 ? g_reg_map[keep] : -1;
  if (keep >= 0) EmitOpReg(kOpMovRR, Pair(RegA(), keep_reg));
  else EmitOpReg(kOpPush, Both(RegA()));
  EmitOpReg(LoadIndirectOp(code), Both(RegA()));
  EmitOpReg(op, Pair(RegB(), RegA()));
  int store = StoreWidthOp(kOpStoreIndB, code);
  if (keep >= 0) {
    EmitOpReg(store, Pair(RegA(), keep_reg));
    FreeRegisterSlot(keep);
  } else {
    EmitOpReg(kOpPop, Pair(7, RegB()));
    EmitOpReg(store, Pair(RegA(), RegB()));
  }
}

// ++ and -- on a float add or subtract 1.0. The object's address is in rA.
void GenFloatStep(int node) {
  bool post = Cell(node, 0) == 101;
  float step = Cell(node, 2) > 0 ? 1.0f : -1.0f;
  uint32_t bits;
  std::memcpy(&bits, &step, 4);
  GenExpression(Cell(node, 1));
  int a = RegA(), b = RegB();
  EmitOpReg(kOpLoadIndL, Pair(a, b));
  if (post) EmitOpReg(kOpPush, Both(b));
  EmitOpReg(kOpPush, Both(a));
  EmitOpRegDword(kOpMovImm, Both(a), bits);
  EmitOpReg(kOpFadd, Pair(a, b));
  EmitOpReg(kOpPop, Pair(7, a));
  EmitOpReg(kOpStoreIndL, Pair(b, a));
  if (post) EmitOpReg(kOpPop, Pair(7, a));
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
    if (code == 13) {
      EmitOpDword(kOpPushImm, static_cast<uint32_t>(Cell(arg, 1)));
    } else {
      GenExpression(arg);
      EmitOpReg(kOpPush, Both(RegA()));
    }
    count++;
  }
  if (Cell(callee, 0) != 14) GenExpression(callee);
  // A live value in r0 is carried into the result's register for the call and brought back
  // afterwards, so the register map is the same whether or not this call runs (it may sit in
  // one branch of && || ?:).
  int before = RegA();
  int other = 0;
  while (other < 6 && g_reg_map[other] != 0) other++;
  bool live = other < 6 && other != g_result_slot && other != g_second_slot && RegisterSlotUsed(other);
  MoveResultToRegister(0, true);
  if (Cell(callee, 0) == 14) EmitLabelOperand(kOpCall, -1, g_symbols[Cell(callee, 1)].data);
  else EmitOpReg(kOpCallReg, Both(0));
  if (count > 0) EmitOpRegDword(kOpAddImm, 0x77, static_cast<uint32_t>(count) * 4u);
  if (before != 0 && live) {
    EmitOpReg(kOpXchg, Pair(0, before));
    g_reg_map[g_result_slot] = before;
    g_reg_map[other] = 0;
  }
}

}  // namespace

void GenExpression(int node) {
  int code = Cell(node, 0);
  int a = RegA();
  switch (code) {
    case 1: EmitOpRegDword(kOpMovLabel, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case 7: EmitOpRegDword(kOpLea, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case 15:
    case 21: GenExpression(Cell(node, 1)); return;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      static const int kOps[] = {kOpLoadSymL, kOpLoadSymSB, kOpLoadSymB, kOpLoadSymSW, kOpLoadSymW};
      EmitOpRegDword(kOps[code - 2], Both(a), static_cast<uint32_t>(Cell(node, 1)));
      return;
    }
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: {
      static const int kOps[] = {kOpLoadLocL, kOpLoadLocSB, kOpLoadLocB, kOpLoadLocSW, kOpLoadLocW};
      EmitOpRegDword(kOps[code - 8], Both(a), static_cast<uint32_t>(Cell(node, 1)));
      return;
    }
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: {
      static const int kOps[] = {kOpLoadIndL, kOpLoadIndSB, kOpLoadIndB, kOpLoadIndSW, kOpLoadIndW};
      GenExpression(Cell(node, 1));
      EmitOpReg(kOps[code - 16], Both(RegA()));
      return;
    }
    case 13: EmitOpRegDword(kOpMovImm, Both(a), static_cast<uint32_t>(Cell(node, 1))); return;
    case 14: EmitLabelOperand(kOpMovLabel, Both(a), g_symbols[Cell(node, 1)].data); return;
    case -31: {
      int length = Cell(node, 2);
      VmAddr address = PlaceData(length);
      if (uint8_t* p = DataHost(address)) {
        const char* text = g_name_buffer + Cell(node, 1);
        std::memcpy(p, text, strnlen(text, static_cast<size_t>(length)));
      }
      EmitOpRegDword(kOpMovLabel, Both(a), address);
      return;
    }
    case -12: GenCall(node); return;
    case 22:
    case 23:
    case 24:
    case 97:
    case 90:
    case 91: {
      GenExpression(Cell(node, 1));
      int op = code == 22   ? kOpNeg
               : code == 23 ? kOpSet
               : code == 24 ? kOpNot
               : code == 97 ? kOpFneg
               : code == 90 ? kOpFtoi
                            : kOpItof;
      EmitOpReg(op, Both(RegA()));
      return;
    }
    case 27:
    case 28:
      GenExpression(Cell(node, 1));
      EmitOpRegDword(code == 27 ? kOpPostop : kOpPreop, Both(RegA()), static_cast<uint32_t>(Cell(node, 2)));
      return;
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36: {
      static const int kOps[] = {kOpPostincB, kOpPreincB, kOpPostdecB, kOpPredecB,
                                 kOpPostincW, kOpPreincW, kOpPostdecW, kOpPredecW};
      GenExpression(Cell(node, 1));
      EmitOpReg(kOps[code - 29], Both(RegA()));
      return;
    }
    case 100:
    case 101: GenFloatStep(node); return;
    case 102: GenNarrow(node); return;
    case 68: {
      int else_label = NewLabel();
      GenCondition(Cell(node, 1), false, else_label);
      GenExpression(Cell(node, 2));
      int p = RegA();
      int end_label = NewLabel();
      GenJump(end_label);
      DefineLabel(else_label);
      GenExpression(Cell(node, 3));
      MoveResultToRegister(p, true);
      DefineLabel(end_label);
      return;
    }
    case 69:
    case 70:
    case 71:
    case 72:
    case 73: GenStore(node); return;
    case 74:
    case 75:
    case 76:
    case 77:
    case 78: GenCompoundAssign(node); return;
    case 79:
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

void GenCondition(int node, bool t, int label) {
  int code = Cell(node, 0);
  switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: {
      bool local = code >= 8;
      int k = local ? code - 8 : code - 2;
      int width = k == 0 ? 2 : (k <= 2 ? 0 : 1);  // long, byte, word
      int op = (local ? kOpZeroLocB : kOpZeroSymB) + width;
      EmitOpDword(op, static_cast<uint32_t>(Cell(node, 1)));
      GenJumpIf(t, label);
      return;
    }
    case 13:
      if ((Cell(node, 1) != 0) == t) GenJump(label);
      return;
    case 23: GenCondition(Cell(node, 1), !t, label); return;
    case 66:
      if (t) {
        int skip = NewLabel();
        GenCondition(Cell(node, 1), false, skip);
        GenCondition(Cell(node, 2), true, label);
        DefineLabel(skip);
      } else {
        GenCondition(Cell(node, 1), false, label);
        GenCondition(Cell(node, 2), false, label);
      }
      return;
    case 67:
      if (t) {
        GenCondition(Cell(node, 1), true, label);
        GenCondition(Cell(node, 2), true, label);
      } else {
        int skip = NewLabel();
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
    int if_false;
    bool is_float;
  };
  static const Jumps kJumps[] = {
      {49, kOpJg, kOpJle, false}, {50, kOpJa, kOpJbe, false}, {51, kOpJg, kOpJle, true},  {52, kOpJge, kOpJl, false},
      {53, kOpJae, kOpJb, false}, {54, kOpJge, kOpJl, true},  {55, kOpJl, kOpJge, false}, {56, kOpJb, kOpJae, false},
      {57, kOpJl, kOpJge, true},  {58, kOpJle, kOpJg, false}, {59, kOpJbe, kOpJa, false}, {60, kOpJle, kOpJg, true},
      {61, kOpJe, kOpJne, false}, {62, kOpJne, kOpJe, false}, {98, kOpJe, kOpJne, true},  {99, kOpJne, kOpJe, true},
  };
  for (const Jumps& j : kJumps) {
    if (j.code != code) continue;
    GenBinary(j.is_float ? kOpFsub : kOpSub, Cell(node, 1), Cell(node, 2));
    EmitLabelOperand(t ? j.if_true : j.if_false, -1, label);
    return;
  }
  GenExpression(node);
  EmitOpRegDword(kOpCmpImm, Both(RegA()), 0);
  GenJumpIf(t, label);
}

void GenExpressionTop(int node) {
  ResetRegisters();
  GenExpression(node);
  g_last_result_register = RegA();
}

void GenConditionTop(int node, bool jump_if_true, int label) {
  ResetRegisters();
  GenCondition(node, jump_if_true, label);
}

}  // namespace script_cc
