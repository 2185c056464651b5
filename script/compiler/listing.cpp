// The listing of VM code: one line per instruction, destination first, in the listing
// mnemonics of the shared opcode table.
#include "script/compiler/listing.h"

#include <cstdio>

#include "script/vm/opcodes.h"

// Turns VM code bytes into readable lines. ListVmInstruction decodes one instruction, takes its
// mnemonic and operand form from the opcode table and prints the operands with the destination
// first. ListVmCode calls it repeatedly, moves on by the returned length and puts the address
// before each line. A length of 0 means that nothing could be decoded, and it ends the listing.
std::string ListVmInstruction(const uint8_t* code, int size, int* length) {
  VmInstruction ins;
  *length = size > 0 ? DecodeVmInstruction(code, static_cast<size_t>(size), &ins) : 0;
  char text[96];
  if (*length == 0) {
    // The size is tested first so that code[0] is not read from an empty range. An unknown opcode
    // is shown as its byte value; a known one that failed to decode counts as cut off.
    if (size > 0 && code[0] >= kVmOpcodeCount) std::snprintf(text, sizeof text, ".byte %u", code[0]);
    else std::snprintf(text, sizeof text, "(truncated)");
    return text;
  }
  const VmOpInfo& info = kVmOpTable[ins.opcode];
  const char* n = info.mnemonic;
  int s = ins.src, d = ins.dst;
  uint32_t w = ins.word;
  // The same 32 bits are read as signed for displacements and immediates, so 0xFFFFFFFC is listed
  // as -4, while addresses print from w in hex.
  int disp = static_cast<int>(w);
  switch (info.form) {
    case kFormNone: std::snprintf(text, sizeof text, "%s", n); break;
    case kFormTrap: std::snprintf(text, sizeof text, "%s %u", n, w); break;
    case kFormDS: std::snprintf(text, sizeof text, "%s r%d, r%d", n, d, s); break;
    case kFormD: std::snprintf(text, sizeof text, "%s r%d", n, d); break;
    case kFormS: std::snprintf(text, sizeof text, "%s r%d", n, s); break;
    case kFormDImm:
      if (ins.opcode == kOpCmpImm && w == 0) std::snprintf(text, sizeof text, "cmpl r%d, $0", d);
      else std::snprintf(text, sizeof text, "%s r%d, $%d", n, d, disp);
      break;
    case kFormDLabel: std::snprintf(text, sizeof text, "%s r%d, $0x%08X", n, d, w); break;
    case kFormDSym: std::snprintf(text, sizeof text, "%s r%d, 0x%08X", n, d, w); break;
    case kFormDLoc: std::snprintf(text, sizeof text, "%s r%d, %d(r6)", n, d, disp); break;
    case kFormDInd: std::snprintf(text, sizeof text, "%s r%d, (r%d)", n, d, s); break;
    case kFormSymS: std::snprintf(text, sizeof text, "%s 0x%08X, r%d", n, w, s); break;
    case kFormLocS: std::snprintf(text, sizeof text, "%s %d(r6), r%d", n, disp, s); break;
    case kFormIndS: std::snprintf(text, sizeof text, "%s (r%d), r%d", n, d, s); break;
    case kFormImm: std::snprintf(text, sizeof text, "%s $%d", n, disp); break;
    case kFormCount: std::snprintf(text, sizeof text, "%s %d", n, disp); break;
    case kFormLabel: std::snprintf(text, sizeof text, "%s 0x%08X", n, w); break;
    case kFormSN: std::snprintf(text, sizeof text, "%s r%d, %d", n, s, disp); break;
    case kFormIndSrc: std::snprintf(text, sizeof text, "%s (r%d)", n, s); break;
    case kFormSym: std::snprintf(text, sizeof text, "%s 0x%08X", n, w); break;
    case kFormLoc: std::snprintf(text, sizeof text, "%s %d(r6)", n, disp); break;
  }
  return text;
}

std::string ListVmCode(const uint8_t* code, int size, uint32_t base) {
  std::string out;
  int pos = 0;
  while (pos < size) {
    int length = 0;
    std::string line = ListVmInstruction(code + pos, size - pos, &length);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%08X  ", base + static_cast<uint32_t>(pos));
    out += prefix;
    out += line;
    out += '\n';
    // Without a length the start of the next instruction is unknown, and pos would stay put and
    // loop forever. The line for the bad bytes has already been added.
    if (length == 0) break;
    pos += length;
  }
  return out;
}
