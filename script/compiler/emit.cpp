// Code emission, labels, data placement and the work registers of the script compiler.
#include <cstring>
#include <vector>

#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"

namespace script_cc {

// Writes bytecode upward from the start of one program buffer and places data downward from its
// end, so the program is full when the two meet. With no buffer set nothing is written, but sizes,
// labels and slots still advance. References to an unplaced label form a linked list inside the
// operands themselves, which DefineLabel walks and patches. Expression code works with slots that
// g_reg_map maps to physical registers, and SaveResult and RestoreSaved must nest like brackets
// around the code between them. InitCodeGen has to run before anything else here.
uint8_t* g_compile_program;
int g_compile_program_size;
VmAddr g_program_base;
int g_code_reachable;
int g_reg_map[6];
int g_result_slot;
int g_second_slot;

namespace {

constexpr uint8_t kUnplaced = 0xDE;
constexpr uint8_t kPlaced = 0xDF;

struct Label {
  uint8_t state;
  // While the label is unplaced this is the offset of its newest reference, or 0 for none; once
  // placed it is the final address.
  uint32_t word;
};
// Grows as needed: a compile is never limited by a fixed label table.
std::vector<Label> s_labels;
bool s_reg_used[6];
std::vector<int> s_spill;

void CheckRoom(int64_t n) {
  if (g_compile_program == nullptr) return;
  if (static_cast<int64_t>(g_compile_code_size) + g_compile_data_size + n > g_compile_program_size)
    CompileError(kErrProgramSize);
}

}  // namespace

void InitCodeGen() {
  g_compile_code_size = 0;
  g_compile_data_size = 0;
  // Entry 0 is a dummy, so NewLabel never hands out 0 and the range checks can reject it.
  s_labels.assign(1, Label{0, 0});
  g_code_reachable = 1;
  ResetRegisters();
}

void EmitByte(int b) {
  CheckRoom(1);
  if (g_compile_code_size >= 0x7FFFFFF0) CompileError(kErrProgramSize);
  if (g_compile_program) g_compile_program[g_compile_code_size] = static_cast<uint8_t>(b);
  g_compile_code_size++;
}

void EmitWord(int w) {
  EmitByte(w & 0xFF);
  EmitByte((w >> 8) & 0xFF);
}

void EmitDword(uint32_t d) {
  CheckRoom(4);
  if (g_compile_code_size >= 0x7FFFFFF0) CompileError(kErrProgramSize);
  if (g_compile_program) std::memcpy(g_compile_program + g_compile_code_size, &d, 4);
  g_compile_code_size += 4;
}

void EmitOpReg(int op, int reg_byte) {
  EmitByte(op);
  EmitByte(reg_byte);
}

void EmitOpRegDword(int op, int reg_byte, uint32_t d) {
  EmitByte(op);
  EmitByte(reg_byte);
  EmitDword(d);
}

void EmitOpDword(int op, uint32_t d) {
  EmitByte(op);
  EmitDword(d);
}

int NewLabel() {
  s_labels.push_back(Label{kUnplaced, 0});
  return static_cast<int>(s_labels.size()) - 1;
}

int NewLabelHere() {
  int l = NewLabel();
  DefineLabel(l);
  return l;
}

bool LabelPlaced(int label) {
  return label > 0 && label < static_cast<int>(s_labels.size()) && s_labels[label].state == kPlaced;
}

void ResolveLabelChain(int label, uint32_t address) {
  uint32_t link = s_labels[label].word;
  // Each operand word holds the offset of the previous reference; 0 ends the chain.
  for (int guard = 0; link != 0 && guard < (1 << 30); guard++) {
    uint32_t next = 0;
    if (g_compile_program && link + 4 <= static_cast<uint32_t>(g_compile_program_size)) {
      std::memcpy(&next, g_compile_program + link, 4);
      std::memcpy(g_compile_program + link, &address, 4);
    }
    if (!g_compile_program) break;
    link = next;
  }
}

void DefineLabel(int label) {
  if (label <= 0 || label >= static_cast<int>(s_labels.size()) || s_labels[label].state != kUnplaced)
    CompileError(kErrInternal);
  // Operands hold VM addresses, while chain links are plain offsets into the buffer; the base is
  // added only here.
  uint32_t address = g_program_base + static_cast<uint32_t>(g_compile_code_size);
  ResolveLabelChain(label, address);
  s_labels[label].state = kPlaced;
  s_labels[label].word = address;
  g_code_reachable = 1;
}

uint32_t ReferenceLabel(int label) {
  if (label <= 0 || label >= static_cast<int>(s_labels.size())) CompileError(kErrInternal);
  Label& l = s_labels[label];
  if (l.state == kPlaced) return l.word;
  uint32_t head = l.word;
  // The caller must write the returned word at exactly this offset. With references at 5 and 20,
  // the first gets 0 and the second gets 5, so the chain later runs 20, 5, end.
  l.word = static_cast<uint32_t>(g_compile_code_size);
  return head;
}

void EmitLabelOperand(int op, int reg_byte, int label) {
  EmitByte(op);
  if (reg_byte >= 0) EmitByte(reg_byte);
  // The operand's position must be known before ReferenceLabel records it.
  EmitDword(ReferenceLabel(label));
}

void GenJump(int label) {
  EmitLabelOperand(kOpJmp, -1, label);
  g_code_reachable = 0;
}

void GenJumpIf(bool jump_if_true, int label) { EmitLabelOperand(jump_if_true ? kOpJne : kOpJe, -1, label); }

VmAddr PlaceData(int size) {
  int64_t data = static_cast<int64_t>(g_compile_data_size) + size;
  if (data > 0x7FFFFFF0) CompileError(kErrProgramSize);
  if (g_compile_program && g_compile_code_size + data > g_compile_program_size) CompileError(kErrProgramSize);
  g_compile_data_size = static_cast<int>(data);
  // Data grows down: in a 1000-byte program a first block of 12 bytes lands at offset 988 and a
  // next one of 4 at 984.
  return g_program_base + static_cast<uint32_t>(g_compile_program_size) - static_cast<uint32_t>(g_compile_data_size);
}

uint8_t* DataHost(VmAddr address) {
  if (!g_compile_program) return nullptr;
  // An address below the base wraps to a large unsigned offset, so the single comparison rejects
  // both ends.
  uint32_t offset = address - g_program_base;
  if (offset >= static_cast<uint32_t>(g_compile_program_size)) return nullptr;
  return g_compile_program + offset;
}

void WriteDataLabelReference(VmAddr address, int label) {
  // The data word joins the label's chain as if it were an operand at its offset.
  int saved = g_compile_code_size;
  // ReferenceLabel records the current code size as the place of the reference, so it is moved to
  // the data word for one call and then put back.
  g_compile_code_size = static_cast<int>(address - g_program_base);
  uint32_t word = ReferenceLabel(label);
  g_compile_code_size = saved;
  if (uint8_t* p = DataHost(address)) std::memcpy(p, &word, 4);
}

// ---- registers ----

int AllocRegister() {
  for (int i = 0; i < 6; i++) {
    if (!s_reg_used[i]) {
      s_reg_used[i] = true;
      return i;
    }
  }
  return -1;
}

bool RegisterSlotUsed(int slot) { return slot >= 0 && slot < 6 && s_reg_used[slot]; }

void FreeRegisterSlot(int slot) {
  if (slot >= 0 && slot < 6) s_reg_used[slot] = false;
}

void ResetRegisters() {
  for (int i = 0; i < 6; i++) {
    s_reg_used[i] = false;
    g_reg_map[i] = i;
  }
  // All slots are free at this point, so the result gets slot 0 and the second operand slot 1.
  g_result_slot = AllocRegister();
  g_second_slot = AllocRegister();
  s_spill.clear();
}

void SaveResult() {
  int s = AllocRegister();
  if (s >= 0) {
    // No code is needed: the value stays in its register and the result role moves to a fresh
    // slot. From result 0 and second 1, saving makes the result 2 and restoring makes the second
    // 0, which frees slot 1.
    s_spill.push_back(g_result_slot);
    g_result_slot = s;
  } else {
    // The -1 tells RestoreSaved that this value went to the VM stack.
    s_spill.push_back(-1);
    EmitOpReg(kOpPush, Both(RegA()));
  }
}

void RestoreSaved() {
  int e = s_spill.empty() ? -1 : s_spill.back();
  if (!s_spill.empty()) s_spill.pop_back();
  if (e >= 0) {
    s_reg_used[g_second_slot] = false;
    g_second_slot = e;
  } else {
    EmitOpReg(kOpPop, Pair(kRegStack, RegB()));
  }
}

void MoveResultToRegister(int phys, bool forced) {
  if (g_reg_map[g_result_slot] == phys) return;
  int i = 0;
  while (i < 6 && g_reg_map[i] != phys) i++;
  if (i == 6) return;
  if (!forced && !s_reg_used[i]) {
    // Only the maps change: the value about to be produced in phys is wanted there.
  } else if (s_reg_used[i]) {
    EmitOpReg(kOpXchg, Pair(RegA(), phys));
  } else {
    EmitOpReg(kOpMovRR, Pair(RegA(), phys));
  }
  // Exchanging the two entries keeps the map a permutation, with each physical register owned by
  // exactly one slot.
  int old = g_reg_map[g_result_slot];
  g_reg_map[g_result_slot] = phys;
  g_reg_map[i] = old;
}

}  // namespace script_cc
