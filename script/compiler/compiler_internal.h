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

// Leaves the pass. kErrEof at top level is the normal end.
[[noreturn]] void CompileError(int code);
// Reports kErrEof as an error even at top level (input ending inside a comment or #asm block).
[[noreturn]] void CompileErrorAlways(int code);
void AppendCompileError(const char* format, ...);
// Notes a source whose bytes look like UTF-8 (told on stderr after the pass).
void NoteUtf8Source(const std::string& path);
// Notes why a source could not be opened (told on stderr after its message).
void NoteSourceOpenFailure(const std::string& path, const std::string& why);
// Notes where a function symbol is first named while it has no body yet: the place told on stderr
// should the compile end without one.
void NoteFunctionUse(int symbol, const char* path, int line);
// Notes the name that an "unknown name" error is about (the message and its marked line do not
// name it, and within a macro the line shows only the macro's use).
void NoteUnknownName(const char* name, const char* why);
// The parameters of a builtin's #trap prototype, one character each: 'f' float, 'i' integer,
// 'o' other (pointers); null for a symbol without one. Arguments are passed as they are, so a call
// that gives an integer to 'f' or a float to 'i' passes a bit pattern: NoteArgumentBits says so.
void RememberTrapParameterKinds(int symbol, const std::string& kinds);
const std::string* TrapParameterKinds(int symbol);
void NoteArgumentBits(int symbol, int argument, bool float_wanted);
const char* CurrentSourcePath();
int CurrentSourceLine();

// Bounds the parser's recursion (nested parentheses, unary operators, blocks, declarators,
// initialisers), so hostile input cannot exhaust the host stack; past the bound the compile fails
// with the node-arena error.
extern int g_nesting;
struct NestingGuard {
  NestingGuard() {
    if (++g_nesting > 900) CompileError(kErrNodes);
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
  // A compound assignment is its operator's code plus kTokCompoundAssign.
  kTokMulAssign = 137,
  kTokDivAssign = 139,
  kTokModAssign = 141,
  kTokAddAssign = 143,
  kTokSubAssign = 144,
  kTokShrAssign = 145,
  kTokShlAssign = 147,
  kTokAndAssign = 163,
  kTokOrAssign = 164,
  kTokXorAssign = 165,
};
constexpr int kTokCompoundAssign = 100;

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

// Where the parser is (g_parse_state): it decides whether identifiers resolve to globals or locals
// and from which end of the node arena nodes come.
enum ParseContext {
  kCtxTopLevel = 0,        // between file-level declarations
  kCtxGlobal = 1,          // a global declaration
  kCtxFileStruct = 2,      // a struct body at file level
  kCtxFileUnion = 3,       // a union body at file level
  kCtxOldParams = 4,       // the parameter declarations of a function definition
  kCtxLocal = 5,           // a local declaration; also a prototype's parameter list
  kCtxLocalStruct = 6,     // a struct body inside a function
  kCtxLocalUnion = 7,      // a union body inside a function
  kCtxStaticLocal = 8,     // a static local declaration
  kCtxBody = 9,            // the statements and expressions of a function body
  kCtxGlobalTypedef = 10,  // a global typedef
  kCtxLocalTypedef = 11,   // a local typedef
};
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

// Expression nodes: the first cell is the code, the cells after it as noted. A binary operator's
// node carries its token's code; its unsigned form (a logical shift for >>) is the code + 1 and a
// comparison's float form the code + 2.
enum NodeCode {
  kNodeGlobal = 1,            // address, symbol: a global object
  kNodeLoadGlobal = 2,        // address, symbol: its value, + a width
  kNodeLocal = 7,             // frame offset: a local object
  kNodeLoadLocal = 8,         // frame offset: its value, + a width
  kNodeConstant = 13,         // value, is-float (the value is then a float's bits)
  kNodeFunctionAddress = 14,  // function symbol
  kNodeIndirect = 15,         // address expression: the object at that address
  kNodeLoadIndirect = 16,     // address expression: its value, + a width
  kNodeAddressOf = 21,        // object node: its address as a value
  kNodeNegate = 22,           // operand
  kNodeLogicalNot = kTokNot,
  kNodeBitNot = kTokTilde,
  kNodeStepPost = 27,     // object, step: a 32-bit object plus step, the old value
  kNodeStepPre = 28,      // the same, the new value
  kNodePostIncByte = 29,  // object: ++ and -- of an 8-bit object, postfix then prefix
  kNodePreIncByte = 30,
  kNodePostDecByte = 31,
  kNodePreDecByte = 32,
  kNodePostIncShort = 33,  // the same of a 16-bit object
  kNodePreIncShort = 34,
  kNodePostDecShort = 35,
  kNodePreDecShort = 36,
  kNodeMul = kTokStar,  // left, right, as every binary operator
  kNodeMulUnsigned = 38,
  kNodeDiv = kTokSlash,
  kNodeDivUnsigned = 40,
  kNodeMod = kTokPercent,
  kNodeModUnsigned = 42,
  kNodeAdd = kTokPlus,
  kNodeSub = kTokMinus,
  kNodeShr = kTokShr,     // arithmetic
  kNodeShrUnsigned = 46,  // logical
  kNodeShl = kTokShl,
  kNodeShlUnsigned = 48,
  kNodeGt = kTokGt,
  kNodeGtUnsigned = 50,
  kNodeGtFloat = 51,
  kNodeGe = kTokGe,
  kNodeGeUnsigned = 53,
  kNodeGeFloat = 54,
  kNodeLt = kTokLt,
  kNodeLtUnsigned = 56,
  kNodeLtFloat = 57,
  kNodeLe = kTokLe,
  kNodeLeUnsigned = 59,
  kNodeLeFloat = 60,
  kNodeEq = kTokEq,
  kNodeNe = kTokNe,
  kNodeAnd = kTokAmp,
  kNodeOr = kTokOr,
  kNodeXor = kTokXor,
  kNodeAndAnd = kTokAndAnd,
  kNodeOrOr = kTokOrOr,
  kNodeConditional = kTokQuestion,  // condition, then, else
  kNodeStore = kTokAssign,          // object, value, + a width
  kNodeCompoundStore = 74,          // object, value, operator node code, + a width
  kNodeComma = kTokComma,
  kNodeFloatToInt = 90,  // operand
  kNodeIntToFloat = 91,  // operand
  kNodeFmul = 92,
  kNodeFdiv = 93,
  kNodeFmod = 94,
  kNodeFadd = 95,
  kNodeFsub = 96,
  kNodeFnegate = 97,  // operand
  kNodeFeq = 98,
  kNodeFne = 99,
  kNodeFloatStepPre = 100,   // object, +1 or -1: ++ or -- of a float, the new value
  kNodeFloatStepPost = 101,  // the same, the old value
  kNodeNarrow = 102,         // value, type: a cast to a smaller integer type
  kNodeCall = -12,           // callee, argument list (last argument first)
  kNodeString = kTokString,  // text offset in the name buffer, length
};
// The width of a load or store, added to kNodeLoadGlobal, kNodeLoadLocal, kNodeLoadIndirect,
// kNodeStore or kNodeCompoundStore: 32 bits, signed and unsigned char, signed and unsigned short.
constexpr int kWidthLong = 0, kWidthSChar = 1, kWidthUChar = 2, kWidthShort = 3, kWidthUShort = 4;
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
inline bool IsArithmeticType(int t) { return t >= kTypeFloat && t <= kTypeInt; }
inline bool IsUnsignedType(int t) { return t == kTypeUInt || t == kTypeUShort || t == kTypeUChar; }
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

// registers: r0 to r5 hold values; r6 is the frame pointer, r7 the stack pointer
constexpr int kRegFrame = 6, kRegStack = 7;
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
