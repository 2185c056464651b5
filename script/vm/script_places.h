// Source places of running code: each program block keeps the compiler's table of where its code
// came from, so a run-time error can name the script file, line and function. The table is
// consulted only when an error is reported, so running code pays nothing for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "script/vm/context.h"

struct SourcePlaceTable {
  struct Entry {
    uint32_t offset;    // code offset in the program block where the place starts
    int32_t line;       // 0: a builtin's call stub (the place is the caller's)
    uint16_t file;      // index into files
    uint16_t function;  // index into functions
  };
  std::vector<Entry> entries;          // by offset, ascending
  std::vector<std::string> files;      // Shift_JIS, as the compiler names them
  std::vector<std::string> functions;  // Shift_JIS
  uint32_t code_size = 0;              // bytes of code; data follows and has no place
};

struct SourcePlace {
  std::string file;      // Shift_JIS
  int line = 0;          // 0: a builtin's call stub
  std::string function;  // Shift_JIS; empty outside functions
};

// The place of the code at offset, or false when the offset is past the code.
bool FindSourcePlace(const SourcePlaceTable& table, uint32_t offset, SourcePlace* out);

// Keeps the table beside the program block until DropScriptPlaces (the block's last release).
void AttachScriptPlaces(VmAddr program, std::shared_ptr<const SourcePlaceTable> table);
void DropScriptPlaces(VmAddr program);

// The place of the instruction ctx stopped at: the failing instruction, or, while a builtin runs
// (ctx's ip in a call stub), the call that reached it, or, for an ip outside the code, the call
// through a function pointer that went there. False when no table covers it.
bool FindContextPlace(const ScriptContext* ctx, SourcePlace* out);

// What is known of a context of a compiled script whose ip lies outside every script's code and
// whose place is not known (a return to an overwritten address, a thread started at a wrong
// address): an ASCII note, or "" when the ip lies in code or the context runs no compiled script.
// place (may be null) receives "FILE(LINE) : FUNCTION() : " of the thd_begin that started a thread
// there, when NoteThreadStart noted it.
std::string DescribeStrayJump(const ScriptContext* ctx, std::string* place);

// thd_begin's note of its call when the function it was given lies outside every script's code,
// so that the thread's error can name the call.
void NoteThreadStart(const ScriptContext* caller, VmAddr function);

// "FILE(LINE) : FUNCTION() : TEXT" in Shift_JIS, or "" when the place is unknown. An ip outside
// the code reached by calling a function pointer is placed at that call.
std::string DescribeScriptPlace(const ScriptContext* ctx, const char* sjis_text);

// Debug Output's line adder while the dialog exists (set by the shell); null otherwise.
extern void (*g_error_place_sink)(const char* sjis_line);

// Adds the place of a run-time error to the engine's stderr (UTF-8) and, with DebugMode, to
// Debug Output. The error box is left to the caller, unchanged. note_stray_jump: without a place,
// the line says instead what left the code (DescribeStrayJump), when something did.
void ReportScriptPlace(const ScriptContext* ctx, const char* sjis_text, bool note_stray_jump = false);

// The error box's hook (g_error_box_place_hook): a box a builtin raises on its script thread (a
// picture that does not load, a page out of range) gets the line that called the builtin the same
// way; a box whose place was just reported is not placed again.
void ReportBuiltinBoxPlace(const char* sjis_text);
// The script whose builtin runs on this thread (null outside builtins): the origin a request to
// the UI thread carries (SetRequestOriginProvider).
void* CurrentScriptOfThread();
