// Source places of running code: each program block keeps the compiler's table of where its code
// came from, so a run-time error can name the script file, line and function.
#pragma once

#include <memory>
#include <string>

#include "platform/arena.h"
#include "script/compiler/source_places.h"
#include "script/vm/context.h"

// Keeps the table beside the program block until DropScriptPlaces (the block's last release).
void AttachScriptPlaces(VmAddr program, std::shared_ptr<const SourcePlaceTable> table);
void DropScriptPlaces(VmAddr program);

// The place of the instruction ctx stopped at: the failing instruction, or, while a builtin runs
// (ctx's ip in a call stub), the call that reached it. False when no table covers it.
bool FindContextPlace(const ScriptContext* ctx, SourcePlace* out);

// "FILE(LINE) : FUNCTION() : TEXT" in Shift_JIS, or "" when the place is unknown.
std::string DescribeScriptPlace(const ScriptContext* ctx, const char* sjis_text);

// Debug Output's line adder while the dialog exists (set by the shell); null otherwise.
extern void (*g_error_place_sink)(const char* sjis_line);

// Adds the place of a run-time error to the engine's stderr (UTF-8) and, with DebugMode, to
// Debug Output. The error box is left to the caller, unchanged.
void ReportScriptPlace(const ScriptContext* ctx, const char* sjis_text);
