// The script compiler: one ".c" source (with its includes) straight into VM code in a program block.
//
// One compile runs at a time; all compiler state is global. The program block lives in the script
// address space (platform/arena.h): the compiler writes through the host pointer it is given and
// puts VM addresses (VmAddrOf(program) + offset) into the code and data.
#pragma once

#include <cstdint>

#include "platform/arena.h"
#include "script/vm/context.h"

// A function defined with `extern` by an earlier compile, callable by later ones.
struct ExportEntry {
  char name[32];   // NUL-terminated, at most 31 bytes
  int type;        // return type code when a basic arithmetic type (-1 .. -7), else -1 (int)
  VmAddr address;  // first instruction, inside the program block of the defining compile
};
static_assert(sizeof(ExportEntry) == 40);

constexpr int kExportTableSize = 1024;
extern ExportEntry g_export_table[kExportTableSize];
extern int g_export_count;

// Sizes counted by the last pass (code from the block start, data from the block end).
extern int g_compile_code_size;
extern int g_compile_data_size;

// One pass. program null: only measure (g_compile_code_size + g_compile_data_size is then the
// block size the emitting pass needs). Otherwise program is a host pointer to an arena block of at
// least program_size bytes (a block made by NewScriptContext).
// Returns 1 on success, 0 on failure; diagnostics are shown through ReportError (and the full
// text goes to stderr in UTF-8); nothing is collected or shown when [General] Error (g_error) is
// 0. path is opened as the script folder plus path.
int CompileScript(const char* path, uint8_t* program, int program_size);

// The diagnostics text of the last pass (Shift_JIS, as collected for the box; empty when none
// or when [General] Error is 0).
const char* LastCompileErrors();

// Where `extern` variables are laid out: the shared extern-data block of [Script] HeapSize bytes.
// The runtime sets both when it makes the block (a compile that needs more, or finds no block,
// fails with a declaration error).
extern uint8_t* g_compile_extern_block;
extern int g_compile_extern_block_size;

// A program block that exports functions is kept alive while its exports are in the table: a
// successful emitting pass that registered exports retains the block once (RetainProgramBlock);
// the exports of a failing pass never enter the table. ClearExportTable empties the table and
// releases those blocks (InitScriptRuntime calls it in place of setting g_export_count = 0).
void ClearExportTable();

// Sources are opened as the script folder g_script_dir (core/config.h) plus the name; this sets
// that folder ("" or ending in a separator; cut at its 259 bytes). scriptc and tests use it.
void SetCompileScriptDir(const char* dir);

// Compiles a ".c" file into a ready context (measuring first when program_size is 0). Null when
// the extension is not ".c", the compile fails or memory runs out; the compiler reports its own
// errors.
ScriptContext* LoadScript(const char* path, int program_size, int stack_size);
