// Symbol table, types and the node arena of the script compiler.
#include <cstring>

#include "script/compiler/compiler_internal.h"

namespace script_cc {

char* g_name_buffer;
int g_name_cursor;
// Two hash tables in one array: globals come first and locals start at kGlobalSymbols, so the
// index alone tells which table an entry belongs to.
Symbol g_symbols[kGlobalSymbols + kLocalSymbols];
int g_parse_state;
int g_member_suffix;
int g_node_cells[kNodeCells];
// The node arena is used from both ends: the bottom grows upward, the top downward, and the cells
// between them are free.
int g_node_bottom;
int g_node_top;

namespace {
bool s_locals_used;  // a local entry was made since the last clearing
}  // namespace

// Copies the text behind the names already stored and ends it with a zero. The sum is made in 64
// bits so that a huge length cannot wrap past the limit.
const char* StoreName(const char* text, int length) {
  if (static_cast<int64_t>(g_name_cursor) + length + 1 > kNameBufferSize) CompileError(kErrNameBuffer);
  char* dst = g_name_buffer + g_name_cursor;
  std::memcpy(dst, text, static_cast<size_t>(length));
  dst[length] = 0;
  g_name_cursor += length + 1;
  return dst;
}

void ResetSymbols() {
  std::memset(g_symbols, 0, sizeof g_symbols);
  s_locals_used = false;
  g_parse_state = kCtxTopLevel;
  g_member_suffix = 0;
  // Cell 0 is never handed out, so a node index is always above 0.
  g_node_bottom = 1;
  g_node_top = kNodeCells;
}

// Clearing all the local entries is skipped when none was made since the last time.
void ClearLocalSymbols() {
  if (!s_locals_used) return;
  std::memset(g_symbols + kGlobalSymbols, 0, sizeof(Symbol) * kLocalSymbols);
  s_locals_used = false;
}

// Multiplies by 7, then XORs in the byte: "ab" gives 97, then 679 ^ 98 = 709. Bytes from 0x80 up
// are sign-extended on purpose by the casts, so the hash does not depend on whether char is signed
// on the host.
uint32_t HashSymbolName(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; p++)
    h = h * 7 ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return h;
}

namespace {
bool SameName(const char* probe, const char* stored) { return std::strcmp(probe, stored) == 0; }
}  // namespace

// Probes slot after slot from the hash position, wrapping at the end of the global part. A free
// slot proves the name absent, which holds only as long as no single entry is ever freed. An
// inserted entry starts as undefined.
int LookupGlobalName(const char* name, bool insert) {
  uint32_t h = HashSymbolName(name);
  int index = static_cast<int>(h % kGlobalSymbols);
  for (int n = 0; n < kGlobalSymbols; n++) {
    Symbol& s = g_symbols[index];
    if (s.kind == kSymFree) {
      if (!insert) return -1;
      s.name = StoreName(name, static_cast<int>(std::strlen(name)));
      s.kind = kSymUndefined;
      return index;
    }
    if (SameName(name, s.name)) return index;
    if (++index == kGlobalSymbols) index = 0;
  }
  if (!insert) return -1;
  CompileError(kErrGlobalSymbols);
}

// Works like the global lookup but always inserts. The mask picks the slot, so kLocalSymbols must
// be a power of two. The entry borrows the text of global_entry, which therefore has to hold the
// same name.
int LookupLocalName(const char* name, int global_entry) {
  uint32_t h = HashSymbolName(name);
  int index = kGlobalSymbols + static_cast<int>(h & (kLocalSymbols - 1));
  for (int n = 0; n < kLocalSymbols; n++) {
    Symbol& s = g_symbols[index];
    if (s.kind == kSymFree) {
      s_locals_used = true;
      s.name = g_symbols[global_entry].name;
      s.kind = kSymUndefined;
      return index;
    }
    if (SameName(name, s.name)) return index;
    if (++index == kGlobalSymbols + kLocalSymbols) index = kGlobalSymbols;
  }
  CompileError(kErrLocalSymbols);
}

void EnterKeyword(const char* name, int token) {
  int s = LookupGlobalName(name, true);
  g_symbols[s].kind = kSymKeyword;
  g_symbols[s].data = token;
}

// At file level a name is its global entry. Elsewhere a local entry is found or made, and
// declarations use it even if a global has the same name.
int ResolveIdentifier() {
  int global = LookupGlobalName(g_scratch_name, true);
  switch (g_parse_state) {
    case kCtxTopLevel:
    case kCtxGlobal:
    case kCtxFileStruct:
    case kCtxFileUnion:
    case kCtxGlobalTypedef: return global;
    default: break;
  }
  int local = LookupLocalName(g_scratch_name, global);
  // In a body, a name not declared locally means the global one; the undefined local entry stays
  // behind unused.
  if (g_parse_state == kCtxBody && g_symbols[local].kind == kSymUndefined) return global;
  return local;
}

// File-level nodes come from the bottom and are kept; the others come from the top, where
// statements free them all at once by putting g_node_top back. The cells are zeroed because
// released ones still hold old values.
int AllocNode(int cells) {
  bool from_bottom = g_parse_state == kCtxGlobal || g_parse_state == kCtxFileStruct || g_parse_state == kCtxFileUnion ||
                     g_parse_state == kCtxGlobalTypedef;
  if (g_node_top - g_node_bottom < cells) CompileError(kErrNodes);
  int node;
  if (from_bottom) {
    node = g_node_bottom;
    g_node_bottom += cells;
  } else {
    g_node_top -= cells;
    node = g_node_top;
  }
  for (int i = 0; i < cells; i++) g_node_cells[node + i] = 0;
  return node;
}

// The first cell holds the node code and the others its operands in order; the returned index
// stands for the node.
int NewNode(int code, int a) {
  int n = AllocNode(2);
  g_node_cells[n] = code;
  g_node_cells[n + 1] = a;
  return n;
}
int NewNode(int code, int a, int b) {
  int n = AllocNode(3);
  g_node_cells[n] = code;
  g_node_cells[n + 1] = a;
  g_node_cells[n + 2] = b;
  return n;
}
int NewNode(int code, int a, int b, int c) {
  int n = AllocNode(4);
  g_node_cells[n] = code;
  g_node_cells[n + 1] = a;
  g_node_cells[n + 2] = b;
  g_node_cells[n + 3] = c;
  return n;
}

int MakePointer(int target) { return NewNode(kNodePointer, target); }
int MakeArray(int element, int count) { return NewNode(kNodeArray, element, count); }
int MakeFunctionType(int ret) { return NewNode(kNodeFunction, ret); }

// Works recursively: an array of 3 arrays of 5 ints takes 3 * (5 * 4) = 60 bytes.
int64_t SizeOfType(int type) {
  switch (type) {
    case kTypeInt:
    case kTypeUInt:
    case kTypeFloat: return 4;
    case kTypeShort:
    case kTypeUShort: return 2;
    case kTypeChar:
    case kTypeUChar: return 1;
    default: break;
  }
  if (type <= 0 || type >= kNodeCells) CompileError(kErrDeclaration);
  switch (g_node_cells[type]) {
    case kNodePointer: return 4;
    case kNodeArray: {
      // Saturates far above any block size, so nested arrays cannot overflow the product.
      int64_t element = SizeOfType(g_node_cells[type + 1]);
      int64_t count = g_node_cells[type + 2];
      if (element > 0 && count > (int64_t{1} << 40) / element) return int64_t{1} << 40;
      return element * count;
    }
    case kNodeStruct:
    case kNodeUnion:
      // A negative size cell means the struct or union has no size to give.
      if (g_node_cells[type + 1] < 0) CompileError(kErrDeclaration);
      return g_node_cells[type + 1];
    default: CompileError(kErrDeclaration);
  }
}

bool IsTypeStart(int token) {
  switch (token) {
    case kTokChar:
    case kTokShort:
    case kTokLong:
    case kTokFloat:
    case kTokInt:
    case kTokSigned:
    case kTokUnsigned:
    case kTokStruct:
    case kTokUnion: return true;
    case kTokIdent: {
      int s = g_current_symbol;
      if (g_symbols[s].kind == kSymTypedef) return true;
      // A local entry still undefined gives way to a global typedef name.
      if (s >= kGlobalSymbols && g_symbols[s].kind == kSymUndefined) {
        int global = LookupGlobalName(g_symbols[s].name, false);
        return global >= 0 && g_symbols[global].kind == kSymTypedef;
      }
      return false;
    }
    default: return false;
  }
}

static int SizeOfBasic(int t) {
  return t == kTypeFloat || t == kTypeInt || t == kTypeUInt ? 4 : (t == kTypeShort || t == kTypeUShort ? 2 : 1);
}

// Float wins, then the wider type, then the unsigned one at equal width. Small types are not
// widened to int: char with char stays char, and int with unsigned int gives unsigned int.
// Anything not arithmetic, such as a pointer, counts as int.
int ArithmeticResultType(int a, int b) {
  if (a == kTypeFloat || b == kTypeFloat) return kTypeFloat;
  if (!IsArithmeticType(a)) a = kTypeInt;
  if (!IsArithmeticType(b)) b = kTypeInt;
  int sa = SizeOfBasic(a), sb = SizeOfBasic(b);
  if (sa > sb) return a;
  if (sb > sa) return b;
  if (IsUnsignedType(b) && !IsUnsignedType(a)) return b;
  return a;
}

// Walks both types down in step and returns only if they match; otherwise it ends in a type error.
// Array counts are not compared, so int[3] matches int[5].
void CheckTypesMatch(int a, int b) {
  // Bounds the walk: types nested deeper than 64 levels are refused.
  for (int guard = 0; guard < 64; guard++) {
    if (a == b) return;
    if (a <= 0 || b <= 0) CompileError(kErrType);
    int ca = g_node_cells[a], cb = g_node_cells[b];
    if (ca != cb) CompileError(kErrType);
    switch (ca) {
      case kNodePointer:
      case kNodeArray:
      case kNodeFunction:
        a = g_node_cells[a + 1];
        b = g_node_cells[b + 1];
        continue;
      case kNodeStruct:
      case kNodeUnion:
        // Two different nodes are still the same struct or union when their third cells agree.
        if (g_node_cells[a + 2] == g_node_cells[b + 2]) return;
        CompileError(kErrType);
      default: CompileError(kErrType);
    }
  }
  CompileError(kErrType);
}

}  // namespace script_cc
