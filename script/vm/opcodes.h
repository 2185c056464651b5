// The VM instruction set: one table shared by the compiler, the interpreter and the listing.
//
// Encoding: one opcode byte, then the register byte (high nibble S, low nibble D) if any, then one
// 32-bit little-endian word if any; `trap` alone carries a 16-bit little-endian number. No
// alignment anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// clang-format off: the opcodes in number order, several to a line
enum VmOpcode : uint8_t {
  kOpNop = 0,
  kOpTrap = 1,
  kOpXchg = 2,
  kOpMovRR = 3,
  kOpMovImm = 4,
  kOpMovLabel = 5,
  kOpLoadSymB = 6,
  kOpLoadSymSB = 7,
  kOpLoadSymW = 8,
  kOpLoadSymSW = 9,
  kOpLoadSymL = 10,
  kOpLea = 11,
  kOpLoadLocB = 12,
  kOpLoadLocSB = 13,
  kOpLoadLocW = 14,
  kOpLoadLocSW = 15,
  kOpLoadLocL = 16,
  kOpLoadIndB = 17,
  kOpLoadIndSB = 18,
  kOpLoadIndW = 19,
  kOpLoadIndSW = 20,
  kOpLoadIndL = 21,
  kOpStoreSymB = 22,
  kOpStoreSymW = 23,
  kOpStoreSymL = 24,
  kOpStoreLocB = 25,
  kOpStoreLocW = 26,
  kOpStoreLocL = 27,
  kOpStoreIndB = 28,
  kOpStoreIndW = 29,
  kOpStoreIndL = 30,
  kOpPush = 31,
  kOpPushImm = 32,
  kOpPop = 33,
  kOpEnter = 34,
  kOpLeave = 35,
  kOpCall = 36,
  kOpCallReg = 37,
  kOpRet = 38,
  kOpPreop = 39,
  kOpPostop = 40,
  kOpPreincB = 41,
  kOpPostincB = 42,
  kOpPredecB = 43,
  kOpPostdecB = 44,
  kOpPreincW = 45,
  kOpPostincW = 46,
  kOpPredecW = 47,
  kOpPostdecW = 48,
  kOpZeroSymB = 49,
  kOpZeroSymW = 50,
  kOpZeroSymL = 51,
  kOpZeroLocB = 52,
  kOpZeroLocW = 53,
  kOpZeroLocL = 54,
  kOpCmp = 55,
  kOpCmpImm = 56,
  kOpSet = 57,
  kOpAdd = 58,
  kOpAddImm = 59,
  kOpSub = 60,
  kOpSubImm = 61,
  kOpMul = 62,
  kOpDiv = 63,
  kOpMod = 64,
  kOpShl = 65,
  kOpShr = 66,
  kOpSar = 67,
  kOpNeg = 68,
  kOpNot = 69,
  kOpAnd = 70,
  kOpOr = 71,
  kOpXor = 72,
  kOpJmp = 73,
  kOpJe = 74,
  kOpJne = 75,
  kOpJg = 76,
  kOpJge = 77,
  kOpJl = 78,
  kOpJle = 79,
  kOpJa = 80,
  kOpJae = 81,
  kOpJb = 82,
  kOpJbe = 83,
  kOpFtoi = 84,
  kOpItof = 85,
  kOpFadd = 86,
  kOpFsub = 87,
  kOpFmul = 88,
  kOpFdiv = 89,
  kOpFmod = 90,
  kOpFneg = 91,
};
// clang-format on
constexpr int kVmOpcodeCount = 92;  // bytes 92..255 are invalid

// What follows the opcode byte.
enum VmLayout : uint8_t {
  kLayoutNone,  // 1 byte
  kLayoutR,     // register byte: 2 bytes
  kLayoutH,     // 16-bit number (trap): 3 bytes
  kLayoutW,     // 32-bit word: 5 bytes
  kLayoutRW,    // register byte and 32-bit word: 6 bytes
};

// How the listing prints the operands (destination first, then source).
enum VmListForm : uint8_t {
  kFormNone,    // nop, ret
  kFormTrap,    // trap N
  kFormDS,      // rD, rS
  kFormD,       // rD            (reads S, writes D; the generator writes one register twice)
  kFormS,       // rS            (push, call rS)
  kFormDImm,    // rD, $imm
  kFormDLabel,  // rD, $label
  kFormDSym,    // rD, sym
  kFormDLoc,    // rD, d(r6)
  kFormDInd,    // rD, (rS)
  kFormSymS,    // sym, rS
  kFormLocS,    // d(r6), rS
  kFormIndS,    // (rD), rS
  kFormImm,     // $imm          (push $imm)
  kFormCount,   // n             (enter, leave)
  kFormLabel,   // label         (jmp, jcc, call label)
  kFormSN,      // rS, n         (preop, postop)
  kFormIndSrc,  // (rS)          (preinc ...)
  kFormSym,     // sym           (zero* sym)
  kFormLoc,     // d(r6)         (zero* d(r6))
};

struct VmOpInfo {
  const char* mnemonic;  // listing mnemonic
  VmLayout layout;
  VmListForm form;
};

inline constexpr VmOpInfo kVmOpTable[kVmOpcodeCount] = {
    {"nop", kLayoutNone, kFormNone},     // 0
    {"trap", kLayoutH, kFormTrap},       // 1
    {"xchg", kLayoutR, kFormDS},         // 2
    {"movl", kLayoutR, kFormDS},         // 3
    {"movl", kLayoutRW, kFormDImm},      // 4
    {"movl", kLayoutRW, kFormDLabel},    // 5
    {"movbl", kLayoutRW, kFormDSym},     // 6
    {"movsbl", kLayoutRW, kFormDSym},    // 7
    {"movwl", kLayoutRW, kFormDSym},     // 8
    {"movswl", kLayoutRW, kFormDSym},    // 9
    {"movl", kLayoutRW, kFormDSym},      // 10
    {"lea", kLayoutRW, kFormDLoc},       // 11
    {"movbl", kLayoutRW, kFormDLoc},     // 12
    {"movsbl", kLayoutRW, kFormDLoc},    // 13
    {"movwl", kLayoutRW, kFormDLoc},     // 14
    {"movswl", kLayoutRW, kFormDLoc},    // 15
    {"movl", kLayoutRW, kFormDLoc},      // 16
    {"movbl", kLayoutR, kFormDInd},      // 17
    {"movsbl", kLayoutR, kFormDInd},     // 18
    {"movwl", kLayoutR, kFormDInd},      // 19
    {"movswl", kLayoutR, kFormDInd},     // 20
    {"movl", kLayoutR, kFormDInd},       // 21
    {"movb", kLayoutRW, kFormSymS},      // 22
    {"movw", kLayoutRW, kFormSymS},      // 23
    {"movl", kLayoutRW, kFormSymS},      // 24
    {"movb", kLayoutRW, kFormLocS},      // 25
    {"movw", kLayoutRW, kFormLocS},      // 26
    {"movl", kLayoutRW, kFormLocS},      // 27
    {"movb", kLayoutR, kFormIndS},       // 28
    {"movw", kLayoutR, kFormIndS},       // 29
    {"movl", kLayoutR, kFormIndS},       // 30
    {"push", kLayoutR, kFormS},          // 31
    {"push", kLayoutW, kFormImm},        // 32
    {"pop", kLayoutR, kFormD},           // 33
    {"enter", kLayoutW, kFormCount},     // 34
    {"leave", kLayoutW, kFormCount},     // 35
    {"call", kLayoutW, kFormLabel},      // 36
    {"call", kLayoutR, kFormS},          // 37
    {"ret", kLayoutNone, kFormNone},     // 38
    {"preop", kLayoutRW, kFormSN},       // 39
    {"postop", kLayoutRW, kFormSN},      // 40
    {"preinc", kLayoutR, kFormIndSrc},   // 41
    {"postinc", kLayoutR, kFormIndSrc},  // 42
    {"predec", kLayoutR, kFormIndSrc},   // 43
    {"postdec", kLayoutR, kFormIndSrc},  // 44
    {"preinc", kLayoutR, kFormIndSrc},   // 45
    {"postinc", kLayoutR, kFormIndSrc},  // 46
    {"predec", kLayoutR, kFormIndSrc},   // 47
    {"postdec", kLayoutR, kFormIndSrc},  // 48
    {"zerob", kLayoutW, kFormSym},       // 49
    {"zerow", kLayoutW, kFormSym},       // 50
    {"zerol", kLayoutW, kFormSym},       // 51
    {"zerob", kLayoutW, kFormLoc},       // 52
    {"zerow", kLayoutW, kFormLoc},       // 53
    {"zerol", kLayoutW, kFormLoc},       // 54
    {"cmp", kLayoutR, kFormDS},          // 55
    {"cmp", kLayoutRW, kFormDImm},       // 56 (the listing writes "cmpl rD, $0" for a test)
    {"set", kLayoutR, kFormD},           // 57
    {"add", kLayoutR, kFormDS},          // 58
    {"add", kLayoutRW, kFormDImm},       // 59
    {"sub", kLayoutR, kFormDS},          // 60
    {"sub", kLayoutRW, kFormDImm},       // 61
    {"mul", kLayoutR, kFormDS},          // 62
    {"div", kLayoutR, kFormDS},          // 63
    {"mod", kLayoutR, kFormDS},          // 64
    {"shl", kLayoutR, kFormDS},          // 65
    {"shr", kLayoutR, kFormDS},          // 66
    {"sar", kLayoutR, kFormDS},          // 67
    {"neg", kLayoutR, kFormD},           // 68
    {"not", kLayoutR, kFormD},           // 69
    {"and", kLayoutR, kFormDS},          // 70
    {"or", kLayoutR, kFormDS},           // 71
    {"xor", kLayoutR, kFormDS},          // 72
    {"jmp", kLayoutW, kFormLabel},       // 73
    {"je", kLayoutW, kFormLabel},        // 74
    {"jne", kLayoutW, kFormLabel},       // 75
    {"jg", kLayoutW, kFormLabel},        // 76
    {"jge", kLayoutW, kFormLabel},       // 77
    {"jl", kLayoutW, kFormLabel},        // 78
    {"jle", kLayoutW, kFormLabel},       // 79
    {"ja", kLayoutW, kFormLabel},        // 80
    {"jae", kLayoutW, kFormLabel},       // 81
    {"jb", kLayoutW, kFormLabel},        // 82
    {"jbe", kLayoutW, kFormLabel},       // 83
    {"ftoi", kLayoutR, kFormD},          // 84
    {"itof", kLayoutR, kFormD},          // 85
    {"fadd", kLayoutR, kFormDS},         // 86
    {"fsub", kLayoutR, kFormDS},         // 87
    {"fmul", kLayoutR, kFormDS},         // 88
    {"fdiv", kLayoutR, kFormDS},         // 89
    {"fmod", kLayoutR, kFormDS},         // 90
    {"fneg", kLayoutR, kFormD},          // 91
};

// Bytes of an instruction with this layout (opcode byte included).
constexpr int VmLayoutLength(VmLayout layout) {
  switch (layout) {
    case kLayoutNone: return 1;
    case kLayoutR: return 2;
    case kLayoutH: return 3;
    case kLayoutW: return 5;
    case kLayoutRW: return 6;
  }
  return 1;
}
// Length of the instruction starting with this opcode byte; 0 for an invalid opcode.
constexpr int VmInstructionLength(uint8_t opcode) {
  return opcode < kVmOpcodeCount ? VmLayoutLength(kVmOpTable[opcode].layout) : 0;
}
constexpr bool VmHasRegisterByte(VmLayout l) { return l == kLayoutR || l == kLayoutRW; }
constexpr bool VmHasWord(VmLayout l) { return l == kLayoutW || l == kLayoutRW; }

constexpr uint8_t VmRegisterByte(int src, int dst) { return static_cast<uint8_t>(((src & 15) << 4) | (dst & 15)); }

// One instruction, decoded.
struct VmInstruction {
  uint8_t opcode;
  uint8_t src;    // high nibble of the register byte (0 when there is none)
  uint8_t dst;    // low nibble
  uint32_t word;  // 32-bit operand, or the trap number
  int length;     // bytes
};

// Writes the instruction at out (which must hold 6 bytes) and returns its length; 0 for an
// invalid opcode. Register numbers go into the nibbles as given; word is ignored when the layout
// has none (for trap its low 16 bits are the number).
inline int EncodeVmInstruction(uint8_t* out, uint8_t opcode, int src, int dst, uint32_t word) {
  if (opcode >= kVmOpcodeCount) return 0;
  VmLayout l = kVmOpTable[opcode].layout;
  int n = 0;
  out[n++] = opcode;
  if (VmHasRegisterByte(l)) out[n++] = VmRegisterByte(src, dst);
  if (l == kLayoutH) {
    out[n++] = static_cast<uint8_t>(word & 0xFF);
    out[n++] = static_cast<uint8_t>((word >> 8) & 0xFF);
  } else if (VmHasWord(l)) {
    for (int i = 0; i < 4; i++) out[n++] = static_cast<uint8_t>(word >> (8 * i));
  }
  return n;
}

// Decodes the instruction at code (avail bytes readable). Returns its length, or 0 when the
// opcode is invalid or the instruction runs past avail.
inline int DecodeVmInstruction(const uint8_t* code, size_t avail, VmInstruction* out) {
  if (avail < 1) return 0;
  int len = VmInstructionLength(code[0]);
  if (len == 0 || static_cast<size_t>(len) > avail) return 0;
  VmLayout l = kVmOpTable[code[0]].layout;
  VmInstruction ins{code[0], 0, 0, 0, len};
  int p = 1;
  if (VmHasRegisterByte(l)) {
    ins.src = code[p] >> 4;
    ins.dst = code[p] & 15;
    p++;
  }
  if (l == kLayoutH) {
    ins.word = static_cast<uint32_t>(code[p]) | (static_cast<uint32_t>(code[p + 1]) << 8);
  } else if (VmHasWord(l)) {
    uint32_t w;
    std::memcpy(&w, code + p, 4);
    ins.word = w;
  }
  *out = ins;
  return len;
}

// The ten conditional jumps are consecutive opcodes.
inline constexpr bool VmIsConditionalJump(int op) { return op >= kOpJe && op <= kOpJbe; }
// Control transfers and traps: a straight run of code ends with them.
inline constexpr bool VmEndsStraightRun(int op) {
  return op == kOpJmp || VmIsConditionalJump(op) || op == kOpCall || op == kOpCallReg || op == kOpRet || op == kOpTrap;
}

// Builtin stub: trap N; ret.
constexpr int kVmStubLength = 4;
inline void EncodeVmBuiltinStub(uint8_t* out, uint16_t n) {
  out[0] = kOpTrap;
  out[1] = static_cast<uint8_t>(n & 0xFF);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = kOpRet;
}
