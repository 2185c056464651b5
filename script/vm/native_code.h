// Machine code for decoded blocks.
//
// The longest run of a block's instructions that machine code can carry, from the first, is
// translated once. The code runs the fast paths only: whenever an instruction would do anything
// out of the ordinary (an address outside the committed arena, a store into a line holding
// cached code, a stack check that fails, a division by 0 or -1, the last leave of a context), it
// stops *before* that instruction has had any effect and hands the interpreter that op, which
// carries on with its own handlers. So every error, every write into code and every exit keeps
// exactly the interpreter's behaviour. The block's closing jump, call or return goes straight on
// into the next translated block under the same checks the interpreter makes between blocks
// (current link, block checked under this serial, whole block within the slice, no stop asked,
// no code changed).
#pragma once

#include <cstddef>
#include <cstdint>

struct FastOp;
struct CodeBlock;

// A stretch of the stack [low, high) the code proved to lie in the stack with no cached code in
// its lines, so that a run of pushes, calls and an enter inside it needs one compare: room[k] is
// how far (mod 2^32) the lowest byte of a run of up to 4k + 4 bytes may lie above low. Empty:
// high 0 and every room 0.
struct StackStretch {
  uint32_t low;
  uint32_t room[16];
  uint64_t high;
};

// What the machine code reads and writes; the interpreter keeps its registers and flags here.
struct NativeFrame {
  uint32_t r[8];
  uint8_t eq, lt, below, pad;
  uint32_t stack;
  uint32_t stack_size;
  uint32_t count;  // instructions left in the slice (in a register while machine code runs)
  int64_t room;    // committed top - first address, as the interpreter keeps it
  uint8_t* base;
  const uint8_t* lines;
  uint32_t serial;  // the block cache's check serial and the code epoch it has seen
  // (above it the stop flag as it is while nobody asks to stop: g_vm_watch read as one word)
  uint64_t seen_epoch;
  FastOp* end_op;        // counted runs: the op handed back with the ip to go on at (see below)
  FastOp* counted_ops;   // set by a counted run to its block's first op (null before entering)
  int64_t room_less[3];  // room - 1, room - 2 and room - 4: the bounds of 1-, 2- and 4-byte accesses
  int32_t args[8];       // the aligned copy of a builtin's argument words (kMaxDirectTrapWords)
  uint32_t slices_left;  // slices of the run after the current one: the code starts them itself
  uint32_t released;     // the arena's release epoch the current slice began with
  // Set by the machine code itself: the host stack pointer it was entered with (the place it
  // leaves from).
  uintptr_t host_top;
  uint64_t stack_size64;  // stack_size again, for checks made in 64 bits
  // The operands of a compare whose flags the code has not written yet (see native_x64.cpp).
  uint32_t flags_a;
  uint32_t flags_b;
  StackStretch stretch;
};

// Each call the machine code makes keeps a host frame of kHostFrameBytes on the thread's stack
// (see native_x64.cpp), and each is a call instruction of the run: whoever enters the code holds
// the run (frame->count and the slices left) to as many instructions as the stack has room for
// frames beyond kNativeStackMargin, the room of the builtins the code calls in place. The code
// checks no floor itself.
constexpr size_t kHostFrameBytes = 16;
constexpr size_t kNativeStackMargin = size_t{64} << 10;

// Runs machine code from `body` (a translated block) on the frame; returns the op the
// interpreter goes on with. When that op is a translated block's first, it goes on with the op's
// own kind (the machine code stopped before it).
using NativeEnter = FastOp* (*)(NativeFrame* frame, const void* body);

// Code space of one thread's block cache.
struct NativeBuffer {
  uint8_t* code = nullptr;
  size_t size = 0;
  size_t used = 0;
  size_t fixed = 0;  // bytes of the shared entry and exit code at the start
  bool full = false;  // a translation found too little room left (cleared with the blocks)
  NativeEnter enter = nullptr;
  const uint8_t* exit = nullptr;
  const uint8_t* prove_stack = nullptr;  // shared code that widens a frame's proved stack stretch
};

// True where machine code can be made (x86-64) and the calling thread has not switched it off.
bool NativeCodeEnabled();
// Tests run the same code with and without machine code.
void SetThreadNativeCodeEnabled(bool enabled);
// For the benchmark of what the address checks cost only: machine code made on the calling
// thread while this is off leaves out the arena range checks, so a bad address is no longer
// caught. Nothing in the engine switches it off.
void SetThreadNativeRangeChecksForBenchmark(bool on);

// Reserves the buffer's code space and writes its shared code (once); false when there is none.
bool InitNativeBuffer(NativeBuffer* buf);
void FreeNativeBuffer(NativeBuffer* buf);
// Forgets every translated block (the shared code stays).
inline void ResetNativeBuffer(NativeBuffer* buf) {
  buf->used = buf->fixed;
  buf->full = false;
}

// The most code one block's translation may take. The translation stops writing at that bound,
// or at the end of the code space, whichever comes first, and the block is refused: one larger
// than this runs as decoded ops (a run of 192 conditional jumps with an exit each makes 73 KiB).
constexpr size_t kNativeBlockBytes = 262144;

// Translates ops[0..) of a block of `count` ops (at most kMaxBlockInstructions: more are
// refused), kept in the pool `pool` of a cache whose blocks are `blocks`; a translated block goes
// on by itself into the next translated block its last jump reaches, through the same links the
// interpreter keeps. On success returns the body and sets *covered (the ops it runs before its
// last jump); null when the run is too short to be worth a call, or when the translation did not
// fit (see kNativeBlockBytes; when it did not fit in what is left of the code space, the buffer
// is marked full). top is the committed top of the arena when the block was decoded.
const void* TranslateBlock(NativeBuffer* buf, FastOp* ops, uint32_t count, uint32_t top, const CodeBlock* blocks,
                           const FastOp* pool, uint32_t* covered);
// The same run for the last block of a slice: it runs only the first frame->count ops (1 up to
// the ops the run covers) and then hands back frame->end_op with the next op's ip and a count of
// 0; a jump inside the block that is taken hands it back with the jump's target and the count
// less the ops run. It never goes on into another block.
const void* TranslateCountedBlock(NativeBuffer* buf, FastOp* ops, uint32_t count, uint32_t top);
