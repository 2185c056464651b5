// Shared state and helpers of the script compiler's files. Nothing here is visible to the rest of
// the engine: everything lives in namespace script_cc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler/compiler.h"

namespace script_cc {

// ---- error codes (index into the error texts) ----
enum CompileErrorCode {
  kErrInternal = 0,
  kErrMemory = 1,
  kErrOpen = 2,
  kErrRead = 3,
  kErrDirective = 4,
  kErrIncludeName = 5,
  kErrIncludeDepth = 6,
  kErrMacroDepth = 7,
  kErrDeclaration = 8,
  kErrExpression = 9,
  kErrDivideByZero = 10,
  kErrNotConstant = 11,
  kErrSyntax = 12,
  kErrNotVariable = 13,
  kErrType = 14,
  kErrUndefined = 15,
  kErrStringLine = 16,
  kErrQuote = 17,
  kErrGlobalSymbols = 18,
  kErrLocalSymbols = 19,
  kErrNameBuffer = 20,
  kErrLineLength = 21,
  kErrNodes = 22,
  kErrProgramSize = 23,
  kErrEof = 24,
};

// Leaves the pass. Code 24 at top level is the normal end.
[[noreturn]] void CompileError(int code);
// Reports code 24 as an error even at top level (input ending inside a comment or #asm block).
[[noreturn]] void CompileErrorAlways(int code);
void AppendCompileError(const char* format, ...);
// Notes a source whose bytes look like UTF-8 (told on stderr after the pass).
void NoteUtf8Source(const std::string& path);
const char* CurrentSourcePath();
int CurrentSourceLine();

// Bounds the parser's recursion (nested parentheses, unary operators, blocks, declarators,
// initialisers), so hostile input cannot exhaust the host stack; past the bound the compile fails
// with the node-arena error.
extern int g_nesting;
struct NestingGuard {
  NestingGuard() {
    if (++g_nesting > 900) CompileError(22);
  }
  ~NestingGuard() { g_nesting--; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// ---- tokens ----
enum Token {
  kTokIdent = -30,
  kTokString = -31,
  kTokNumber = 13,
  kTokInt = -37,
  kTokChar = -3,
  kTokShort = -2,
  kTokLong = -1,
  kTokFloat = -7,
  kTokSigned = -38,
  kTokUnsigned = -39,
  kTokStruct = -10,
  kTokUnion = -11,
  kTokStatic = -14,
  kTokExtern = -41,
  kTokTypedef = -35,
  kTokSizeof = -36,
  kTokGoto = -15,
  kTokReturn = -16,
  kTokBreak = -17,
  kTokContinue = -18,
  kTokIf = -19,
  kTokElse = -20,
  kTokFor = -21,
  kTokDo = -22,
  kTokWhile = -23,
  kTokSwitch = -24,
  kTokCase = -25,
  kTokDefault = -26,
  kTokNot = 23,
  kTokTilde = 24,
  kTokInc = 25,
  kTokDec = 26,
  kTokStar = 37,
  kTokSlash = 39,
  kTokPercent = 41,
  kTokPlus = 43,
  kTokMinus = 44,
  kTokShr = 45,
  kTokShl = 47,
  kTokGt = 49,
  kTokGe = 52,
  kTokLt = 55,
  kTokLe = 58,
  kTokEq = 61,
  kTokNe = 62,
  kTokAmp = 63,
  kTokOr = 64,
  kTokXor = 65,
  kTokAndAnd = 66,
  kTokOrOr = 67,
  kTokQuestion = 68,
  kTokAssign = 69,
  kTokComma = 79,
  kTokLParen = 80,
  kTokRParen = 81,
  kTokLBracket = 82,
  kTokRBracket = 83,
  kTokLBrace = 84,
  kTokRBrace = 85,
  kTokColon = 86,
  kTokSemicolon = 87,
  kTokDot = 88,
  kTokArrow = 89,
};

extern int g_token;
extern int g_token_value;
extern int g_token_float;
extern char g_scratch_name[4096];
extern int g_current_symbol;       // symbol index of the last identifier token
extern int g_string_concat;        // adjacent string literals continue one text
extern int g_prev_token_string;    // the previous token was a string literal
extern const char* g_string_text;  // text of the last string token (in the name buffer)

int NextToken();
// Peeks whether the next non-blank character is c (used for "label:" and "name(").
bool NextCharIs(int c);
void InitScanner();
void OpenMainSource(const char* path);
void CloseAllSources();
void StartReading();  // first line and first character
int CurrentChar();

// ---- name buffer ----
constexpr int kNameBufferSize = 262144;
constexpr int kExpansionAreaSize = 16384;
extern char* g_name_buffer;
extern int g_name_cursor;
const char* StoreName(const char* text, int length);  // copies and NUL-terminates; error 20

// ---- symbols ----
enum SymbolKind {
  kSymFree = 0,
  kSymGlobal = 1,
  kSymLocal = 7,
  kSymFunction = -12,
  kSymUndefined = -13,
  kSymKeyword = -27,
  kSymTag = -28,
  kSymMember = -29,
  kSymMacro = -32,
  kSymLabel = -33,
  kSymForwardLabel = -34,
  kSymTypedef = -40,
};
struct Symbol {
  const char* name;
  int kind;
  int type;          // type code; parameter count for macros
  int data;          // address, offset, label, token code
  const char* body;  // macro body (parameters: argument text while active, else null)
  int function;      // labels: the function (number) that defined or first referenced it
  uint8_t is_param;  // a macro parameter symbol
  uint8_t is_static;
  uint8_t implicit_int;  // an old-style parameter whose type is still the implicit int
};
constexpr int kGlobalSymbols = 7168;
constexpr int kLocalSymbols = 1024;
extern Symbol g_symbols[kGlobalSymbols + kLocalSymbols];
extern int g_parse_state;
extern int g_member_suffix;

void ResetSymbols();
void ClearLocalSymbols();
uint32_t HashSymbolName(const char* name);
int LookupGlobalName(const char* name, bool insert);  // -1 when absent and not inserted
int LookupLocalName(const char* name, int global_entry);
void EnterKeyword(const char* name, int token);
// Resolves the scratch name as an identifier token per the scope rules; returns the symbol.
int ResolveIdentifier();

// ---- types and nodes ----
enum TypeCodes {
  kTypeInt = -1,
  kTypeShort = -2,
  kTypeChar = -3,
  kTypeUInt = -4,
  kTypeUShort = -5,
  kTypeUChar = -6,
  kTypeFloat = -7,
};
enum NodeTypeCodes { kNodePointer = -8, kNodeArray = -9, kNodeStruct = -10, kNodeUnion = -11, kNodeFunction = -12 };
constexpr int kNodeCells = 8192;
extern int g_node_cells[kNodeCells];
extern int g_node_bottom;
extern int g_node_top;
int AllocNode(int cells);
int NewNode(int code, int a);
int NewNode(int code, int a, int b);
int NewNode(int code, int a, int b, int c);
inline int& Cell(int node, int i) { return g_node_cells[node + i]; }
int MakePointer(int target);
int MakeArray(int element, int count);
int MakeFunctionType(int ret);
int64_t SizeOfType(int type);  // error 8 for no size
inline bool IsArithmeticType(int t) { return t >= -7 && t <= -1; }
inline bool IsUnsignedType(int t) { return t == -4 || t == -5 || t == -6; }
inline bool IsPointerType(int t) { return t > 0 && g_node_cells[t] == kNodePointer; }
inline bool IsArrayType(int t) { return t > 0 && g_node_cells[t] == kNodeArray; }
inline bool IsStructType(int t) { return t > 0 && (g_node_cells[t] == kNodeStruct || g_node_cells[t] == kNodeUnion); }
inline bool IsFunctionType(int t) { return t > 0 && g_node_cells[t] == kNodeFunction; }
inline bool IsScalarType(int t) { return IsArithmeticType(t) || IsPointerType(t); }
bool IsTypeStart(int token);
int ArithmeticResultType(int a, int b);
void CheckTypesMatch(int a, int b);

// ---- declarations ----
extern int g_storage_class;
extern int g_param_offset;
extern int64_t g_alloc_offset;
extern int g_struct_counter;
extern int g_current_struct;
extern int g_trap_pending;
extern int g_trap_counter;
extern int g_extern_offset;
void ParseDeclaration();
int ParseTypeSpecifier();
int ParseTypeName();
int ParseConstantExpression();
void ResetDeclarations();

// ---- expressions ----
extern int g_expr_type;
int ParseExpression();
int ParseAssignment();
int ParseConditionalExpression();
int BuildBinary(int op, int l, int r, int tl, int tr);
std::string EchoLine();
int ToRvalue(int node);
int ConvertValue(int node, int from_type, int to_type);  // int<->float conversion of a value
bool IsConstantNode(int node);

// ---- code emission ----
extern uint8_t* g_compile_program;
extern int g_compile_program_size;
extern VmAddr g_program_base;  // VM address of the block (0 in the size pass)
extern int g_code_reachable;
void InitCodeGen();
void EmitByte(int b);
void EmitWord(int w);
void EmitDword(uint32_t d);
void EmitOpReg(int op, int reg_byte);
void EmitOpRegDword(int op, int reg_byte, uint32_t d);
void EmitOpDword(int op, uint32_t d);
int NewLabel();
int NewLabelHere();
void DefineLabel(int label);
uint32_t ReferenceLabel(int label);
bool LabelPlaced(int label);
void ResolveLabelChain(int label, uint32_t address);  // exports: patch all references
void GenJump(int label);
void GenJumpIf(bool jump_if_true, int label);
void EmitLabelOperand(int op, int reg_byte, int label);  // op [reg] label
VmAddr PlaceData(int size);                              // data area; error 23 when emitting and full
uint8_t* DataHost(VmAddr address);                       // host pointer for a data address (emitting pass)
void WriteDataLabelReference(VmAddr address, int label);

// registers
extern int g_reg_map[6];
extern int g_result_slot;
extern int g_second_slot;
void ResetRegisters();
int AllocRegister();
void FreeRegisterSlot(int slot);
bool RegisterSlotUsed(int slot);
void SaveResult();
void RestoreSaved();
void MoveResultToRegister(int phys, bool forced);
inline int RegA() { return g_reg_map[g_result_slot]; }
inline int RegB() { return g_reg_map[g_second_slot]; }
inline int Both(int r) { return (r << 4) | r; }
inline int Pair(int src, int dst) { return (src << 4) | dst; }

// ---- expression code ----
void GenExpressionTop(int node);
void GenExpression(int node);
void GenConditionTop(int node, bool jump_if_true, int label);
void GenCondition(int node, bool jump_if_true, int label);
extern int g_last_result_register;

// ---- functions and statements ----
extern int g_function_number;
extern int g_return_type;
void ParseFunction(int symbol, int type);
void DeclareFunction(int symbol, int type);
void ExpectToken(int code);
void ResetStatements();

// ---- source places (the table of where code came from; emitting pass only) ----
void StartSourcePlaces();
void FinishSourcePlaces(bool ok);
void NoteSourceLine(int line);  // code from here on belongs to this line
void NoteFunctionStart(const char* name);
void NoteFunctionEnd();
void NoteBuiltinStub();  // code from here on is a builtin's call stub

// ---- exports ----
void RegisterExport(const char* name, int type, VmAddr address);
int FindExport(const char* name);  // -1 when absent

}  // namespace script_cc
