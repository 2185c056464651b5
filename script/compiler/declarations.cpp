// Declarations and initialisers of the script compiler.
#include <cstring>
#include <vector>

#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"

namespace script_cc {

// Turns declarations into symbols, storage and initial values. ParseDeclaration drives the work:
// it reads the storage words, gets a base type from ParseTypeSpecifier, lets ParseDeclarator wrap
// it in pointers, arrays and functions, then hands the symbol to DeclareVariable, ParseFunction or
// the trap stub. The steps share g_parse_state, which decides what a declared name becomes, so it
// is switched before the NextToken that must read under the new state. ResetDeclarations has to
// run before the first declaration of a compile.
int g_storage_class;
// Stays 0 until a non-empty parameter list is read, then holds 4 plus 4 for each parameter slot.
// ParseDeclaration clears it before a declarator and looks at it afterwards: f() leaves 0, f(void)
// leaves 4.
int g_param_offset;
// Running offset with two uses: in a struct or union it grows from 0 to the size so far, for
// locals it goes down. ParseStructOrUnion saves and restores it, so a struct declared among locals
// does not move them.
int64_t g_alloc_offset;
int g_struct_counter;
int g_current_struct;
// Trap number waiting for its prototype, or -1 when none is; 0 is a valid number.
int g_trap_pending;
int g_trap_counter;
int g_extern_offset;

namespace {

// Sizes are added in 64 bits and compared with this limit, so a sum of two accepted sizes cannot
// wrap before the test sees it.
constexpr int64_t kMaxObjectSize = 0x7FFFFFF0;
// Lets a parameter be written with empty brackets, as in f(char *v[]). g_parse_state alone cannot
// tell, because it is kCtxLocal while a typed parameter is read, just as for a local variable.
bool s_in_param_list;
// The kinds of the last parameter list read, one character a parameter (see TrapParameterKinds).
std::string s_param_kinds;

// A parameter list (int a, float b, char *c) gives "ifo": pointers are not arithmetic and fall to
// 'o'.
char ParamKind(int type) {
  if (type == kTypeFloat) return 'f';
  return IsArithmeticType(type) ? 'i' : 'o';
}

// count matters only for kNodeArray; the other two kinds carry 0.
struct Modifier {
  int kind;  // kNodePointer, kNodeArray, kNodeFunction
  int count;
};

void ParseParameterList();

// One declarator: its modifiers in the order they apply to the base type. abstract: no name.
void ParseDeclaratorMods(std::vector<Modifier>& out, int* symbol, bool abstract) {
  NestingGuard guard;
  int stars = 0;
  while (g_token == kTokStar) {
    stars++;
    NextToken();
  }
  std::vector<Modifier> inner;
  std::vector<Modifier> suffixes;
  if (g_token == kTokLParen) {
    NextToken();
    // In a type name "()" directly after the stars is an empty parameter list, not a nested
    // declarator, so it must be caught before the recursion.
    if (abstract && g_token == kTokRParen) {
      NextToken();
      suffixes.push_back({kNodeFunction, 0});
    } else {
      ParseDeclaratorMods(inner, symbol, abstract);
      ExpectToken(kTokRParen);
    }
  } else if (g_token == kTokIdent && !abstract) {
    *symbol = g_current_symbol;
    NextToken();
  } else if (!abstract) {
    CompileError(kErrDeclaration);
  }
  for (;;) {
    if (g_token == kTokLBracket) {
      NextToken();
      if (g_token == kTokRBracket) {
        // An array without a size becomes a pointer, which only makes sense for parameters;
        // elsewhere there would be no size to reserve.
        if (g_parse_state != kCtxOldParams && !s_in_param_list) CompileError(kErrDeclaration);
        NextToken();
        suffixes.push_back({kNodePointer, 0});
        continue;
      }
      int count = ParseConstantExpression();
      if (count < 0) CompileError(kErrDeclaration);
      ExpectToken(kTokRBracket);
      suffixes.push_back({kNodeArray, count});
      continue;
    }
    if (g_token == kTokLParen) {
      // Parameter names are local symbols: the list is read in the parameter context.
      s_param_kinds.clear();
      int saved_state = g_parse_state;
      // Only a declarator at file level may name its parameters. In a local, a typedef or a nested
      // parameter, "(*p)()" is accepted but "(*p)(int)" is an error.
      bool file_level = saved_state == kCtxGlobal && !abstract;
      if (file_level) g_parse_state = kCtxOldParams;
      NextToken();
      if (g_token == kTokRParen) {
        // The state goes back before the token after ")" is read, since that token belongs to the
        // outer declaration.
        g_parse_state = saved_state;
        NextToken();
      } else if (abstract) {
        // Parameter types in a type name are read and dropped.
        int depth = 1;
        while (depth > 0) {
          if (g_token == kTokLParen) depth++;
          if (g_token == kTokRParen) depth--;
          NextToken();
        }
      } else {
        if (!file_level) CompileError(kErrDeclaration);
        ParseParameterList();
        g_parse_state = saved_state;
      }
      suffixes.push_back({kNodeFunction, 0});
      continue;
    }
    break;
  }
  // Stars bind weaker than suffixes, and a parenthesised part applies last. int *a[3] gives
  // pointer, array: three pointers. int a[2][3] has its suffixes reversed, so the 3 is applied
  // first and a is two rows of three. int (*p)() gives function, pointer.
  for (int i = 0; i < stars; i++) out.push_back({kNodePointer, 0});
  for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it) out.push_back(*it);
  for (const Modifier& m : inner) out.push_back(m);
}

int ApplyModifiers(int base, const std::vector<Modifier>& mods) {
  int t = base;
  for (const Modifier& m : mods) {
    switch (m.kind) {
      case kNodePointer: t = MakePointer(t); break;
      case kNodeArray:
        // Arrays of functions are rejected here, and functions that return a function or an array
        // below; pointers to either are allowed.
        if (IsFunctionType(t)) CompileError(kErrDeclaration);
        t = MakeArray(t, m.count);
        break;
      default:
        if (IsFunctionType(t) || IsArrayType(t)) CompileError(kErrDeclaration);
        t = MakeFunctionType(t);
        break;
    }
  }
  return t;
}

// Reads one declarator on the base type; returns the symbol and its type.
int ParseDeclarator(int base, int* type) {
  std::vector<Modifier> mods;
  int symbol = -1;
  // A declarator at file level starts with an empty top region of the node arena.
  if (g_parse_state == kCtxGlobal || g_parse_state == kCtxGlobalTypedef) g_node_top = kNodeCells;
  ParseDeclaratorMods(mods, &symbol, false);
  *type = ApplyModifiers(base, mods);
  return symbol;
}

// The current token is the first after "(", read in the parameter context.
void ParseParameterList() {
  s_in_param_list = true;
  g_param_offset = 4;
  s_param_kinds.clear();
  for (;;) {
    int type = 0;
    int symbol = -1;
    bool implicit = false;
    // A parameter either starts with a type or is a bare name in the old style. The bare name is
    // taken as int and marked implicit_int, which lets a later declaration before the body give it
    // its real type once.
    if (IsTypeStart(g_token)) {
      g_parse_state = kCtxLocal;
      int base = ParseTypeSpecifier();
      if (g_token == kTokRParen || g_token == kTokComma) {
        type = base;  // an unnamed parameter ("void" alone included) keeps its slot
      } else {
        symbol = ParseDeclarator(base, &type);
      }
    } else if (g_token == kTokIdent) {
      symbol = g_current_symbol;
      type = kTypeInt;
      implicit = true;
      g_parse_state = kCtxLocal;
      NextToken();
    } else {
      CompileError(kErrDeclaration);
    }
    if (IsArrayType(type)) type = MakePointer(Cell(type, 1));  // arrays pass as pointers
    if (IsStructType(type) || IsFunctionType(type)) CompileError(kErrType);
    // "void" is read as int, so (void) looks like one unnamed int. A single unnamed type directly
    // before ")" therefore takes no slot and adds no kind.
    bool lone_void = symbol < 0 && g_param_offset == 4 && g_token == kTokRParen;
    // The offset is raised before it is stored, and a slot is 4 bytes whatever the type: in f(int
    // a, char b) a is at 8 and b at 12.
    if (!lone_void) g_param_offset += 4;
    if (!lone_void) s_param_kinds.push_back(ParamKind(type));
    if (symbol >= 0) {
      Symbol& s = g_symbols[symbol];
      // A name used twice in the same list is caught here, because the first use has already made
      // it kSymLocal.
      if (s.kind != kSymUndefined) CompileError(kErrDeclaration);
      s.kind = kSymLocal;
      s.type = type;
      s.data = g_param_offset;
      s.implicit_int = implicit ? 1 : 0;
    }
    if (g_token == kTokComma) {
      // The next token can be an old-style parameter name, so the list context must be back before
      // it is read.
      g_parse_state = kCtxOldParams;
      NextToken();
      continue;
    }
    break;
  }
  s_in_param_list = false;
  g_parse_state = kCtxGlobal;  // the token after ")" belongs to the file-level declaration
  ExpectToken(kTokRParen);
}

// The symbol keeps only the return type; its data is the label of the code. A repeated declaration
// must agree on the return type and keeps the first label, so calls already generated against it
// stay valid.
void DeclareFunctionSymbol(int symbol, int type) {
  if (g_parse_state != kCtxGlobal || !IsFunctionType(type)) CompileError(kErrDeclaration);
  Symbol& s = g_symbols[symbol];
  int ret = Cell(type, 1);
  if (s.kind == kSymFunction) {
    CheckTypesMatch(s.type, ret);
    return;
  }
  if (s.kind != kSymUndefined) CompileError(kErrDeclaration);
  s.kind = kSymFunction;
  s.type = ret;
  s.data = NewLabel();
}

// Gives a pending trap number a callable body: the label is placed at a stub made of the trap
// opcode, the low 16 bits of the number and a return. A function whose label is already placed is
// refused, since a label can mark only one place. Clearing g_trap_pending makes the next
// declaration an ordinary one.
void BindTrapPrototype(int symbol, int type) {
  if (symbol < 0) CompileError(kErrDeclaration);
  Symbol& s = g_symbols[symbol];
  if (s.kind == kSymFunction && LabelPlaced(s.data)) CompileError(kErrInternal);
  DeclareFunctionSymbol(symbol, type);
  DefineLabel(s.data);
  RememberTrapParameterKinds(symbol, s_param_kinds);
  NoteBuiltinStub();
  EmitByte(kOpTrap);
  EmitWord(g_trap_pending & 0xFFFF);
  EmitByte(kOpRet);
  g_trap_pending = -1;
}

// Does nothing when DataHost yields no pointer. For fewer than 4 bytes a little-endian host stores
// the low ones: 70000 (0x11170) written as a short becomes 0x1170, or 4464.
void WriteGlobal(VmAddr address, uint32_t value, int bytes) {
  if (uint8_t* p = DataHost(address)) std::memcpy(p, &value, static_cast<size_t>(bytes));
}

// Space is reserved even when there is no host memory to fill, so later addresses do not depend on
// whether the text could be copied.
VmAddr PlaceString(int node) {
  int length = Cell(node, 2);
  VmAddr address = PlaceData(length);
  if (uint8_t* p = DataHost(address)) {
    const char* text = g_name_buffer + Cell(node, 1);
    size_t n = strnlen(text, static_cast<size_t>(length));
    std::memcpy(p, text, n);
  }
  return address;
}

int StoreOp(int type) {
  int64_t size = SizeOfType(type);
  if (size == 1) return kOpStoreLocB;
  if (size == 2) return kOpStoreLocW;
  return kOpStoreLocL;
}

// A local gets code that computes and stores the value at run time. File-level and static data is
// written now, so only constants and addresses will do, and an address needs a 4-byte target.
void GenInitializer(int value, int type, bool local, int64_t target) {
  if (local) {
    GenExpressionTop(value);
    EmitOpRegDword(StoreOp(type), Both(RegA()), static_cast<uint32_t>(target));
    return;
  }
  VmAddr address = static_cast<VmAddr>(target);
  int64_t size = SizeOfType(type);
  int code = Cell(value, 0);
  if (code == kNodeConstant) {
    uint32_t v = static_cast<uint32_t>(Cell(value, 1));
    bool is_float = Cell(value, 2) != 0;
    // A constant's cell holds raw bits, so it is converted by value, not copied: float f = 3
    // stores 0x40400000, and int i = 2.9 stores 2.
    if (type == kTypeFloat && !is_float) {
      float f = static_cast<float>(static_cast<int>(v));
      std::memcpy(&v, &f, 4);
    } else if (type != kTypeFloat && is_float) {
      float f;
      std::memcpy(&f, &v, 4);
      // -2147483904 is the next float below -2147483648, so the strict comparison still admits the
      // smallest int. NaN fails both tests and, like values out of range, gives 0x80000000.
      v = (f > -2147483904.0f && f < 2147483648.0f) ? static_cast<uint32_t>(static_cast<int>(f)) : 0x80000000u;
    }
    WriteGlobal(address, v, static_cast<int>(size > 4 ? 4 : size));
    return;
  }
  if (size != 4) CompileError(kErrType);
  if (code == kNodeAddressOf && Cell(Cell(value, 1), 0) == kNodeGlobal) {
    WriteGlobal(address, static_cast<uint32_t>(Cell(Cell(value, 1), 1)), 4);
    return;
  }
  if (code == kNodeFunctionAddress) {
    // The function may be declared but have no code yet, so the data refers to its label instead
    // of an address.
    WriteDataLabelReference(address, g_symbols[Cell(value, 1)].data);
    return;
  }
  if (code == kNodeString) {
    WriteGlobal(address, PlaceString(value), 4);
    return;
  }
  CompileError(kErrType);
}

// in_array: the target is an element of an array being initialised.
void ParseInitializer(int type, bool local, int64_t target, bool in_array = false) {
  NestingGuard guard;
  if (IsScalarType(type)) {
    // The value's nodes are needed only until GenInitializer has used them; resetting both ends of
    // the arena afterwards keeps a long initialiser list from filling it.
    int saved_bottom = g_node_bottom, saved_top = g_node_top;
    int node = ParseAssignment();
    int t = g_expr_type;
    if (local) {
      // A char array is not filled from a string (the same rule as at file level). A char or
      // short scalar takes the string's address cut to its width, as any other local value.
      if (in_array && Cell(node, 0) == kNodeString && SizeOfType(type) < 4) CompileError(kErrType);
      node = ToRvalue(node);
      t = g_expr_type;
      if (type == kTypeFloat && t != kTypeFloat) node = ConvertValue(node, t, kTypeFloat);
      else if (type != kTypeFloat && t == kTypeFloat) node = ConvertValue(node, t, kTypeInt);
    } else {
      if (Cell(node, 0) != kNodeString) node = ToRvalue(node);  // arrays become their address
      int size = static_cast<int>(SizeOfType(type));
      if (size < 4 && !IsConstantNode(node)) CompileError(kErrType);
    }
    GenInitializer(node, type, local, target);
    g_node_bottom = saved_bottom;
    g_node_top = saved_top;
    return;
  }
  if (IsArrayType(type)) {
    int element = Cell(type, 1);
    int count = Cell(type, 2);
    int64_t element_size = SizeOfType(element);
    bool brace = g_token == kTokLBrace;
    if (brace) NextToken();
    for (int i = 0; i < count; i++) {
      // A comma where a value should be skips the element without writing it: {1,,3} sets elements
      // 0 and 2.
      if (g_token == kTokComma) {
        NextToken();
        continue;
      }
      if (brace && g_token == kTokRBrace) break;
      int64_t at =
          local ? target + i * element_size : static_cast<int64_t>(static_cast<uint32_t>(target + i * element_size));
      ParseInitializer(element, local, at, true);
      if (g_token == kTokRBrace || g_token == kTokSemicolon) break;
      // The comma after the last element is left for the caller. That is how int a[2][2] =
      // {1,2,3,4} works without inner braces: the first row takes 1 and 2, the outer loop takes
      // the comma, the second row takes 3 and 4.
      if (i < count - 1) {
        if (g_token != kTokComma) CompileError(kErrType);
        NextToken();
      }
    }
    if (brace) {
      if (g_token == kTokComma) NextToken();  // a trailing comma
      // Too many values end up here: in {1,2,3} for two elements the comma is skipped and 3 is not
      // "}".
      if (g_token != kTokRBrace) CompileError(kErrType);
      NextToken();
    }
    return;
  }
  // Structs and unions have no initialiser form.
  CompileError(kErrType);
}

void DeclareVariable(int symbol, int type) {
  if (symbol < 0) CompileError(kErrDeclaration);
  if (IsFunctionType(type)) {
    DeclareFunctionSymbol(symbol, type);
    return;
  }
  Symbol& s = g_symbols[symbol];
  int state = g_parse_state;
  // A known name may be declared again in two cases only: an old-style parameter still marked
  // implicit_int, and a union member, which sits at offset 0 either way.
  if (s.kind != kSymUndefined) {
    bool old_style = state == kCtxOldParams && s.kind == kSymLocal && s.implicit_int;
    bool union_member = (state == kCtxFileUnion || state == kCtxLocalUnion) && s.kind == kSymMember;
    if (!old_style && !union_member) CompileError(kErrDeclaration);
  }
  if (state == kCtxOldParams) {
    if (IsArrayType(type)) type = MakePointer(Cell(type, 1));
    if (!IsScalarType(type)) CompileError(kErrType);
    if (s.kind != kSymLocal) CompileError(kErrDeclaration);
    s.type = type;
    s.implicit_int = 0;
    return;
  }
  if (state == kCtxBody) CompileError(kErrDeclaration);
  int64_t size = (state == kCtxGlobalTypedef || state == kCtxLocalTypedef) ? 0 : SizeOfType(type);
  if (size > kMaxObjectSize) CompileError(kErrDeclaration);
  s.type = type;
  switch (state) {
    case kCtxGlobal:
    case kCtxStaticLocal: {
      s.kind = kSymGlobal;
      s.is_static = state == kCtxStaticLocal;
      if (g_storage_class == kTokExtern && state == kCtxGlobal) {
        // Extern variables are laid out in the block in the order of their declarations, without
        // padding: extern char c; extern int n; puts c at 0 and n at 1. Reordering them in a
        // script changes what they refer to.
        int64_t end = static_cast<int64_t>(g_extern_offset) + size;
        if (g_compile_extern_block == nullptr || end > g_compile_extern_block_size) CompileError(kErrDeclaration);
        s.data = static_cast<int>(VmAddrOf(g_compile_extern_block) + static_cast<uint32_t>(g_extern_offset));
        g_extern_offset = static_cast<int>(end);
        if (g_token == kTokAssign) CompileError(kErrDeclaration);
        return;
      }
      s.data = static_cast<int>(PlaceData(static_cast<int>(size)));
      break;
    }
    case kCtxFileStruct:
    case kCtxLocalStruct:
      s.kind = kSymMember;
      s.data = static_cast<int>(g_alloc_offset);
      // Members are packed without padding, so struct { char c; int n; } has n at 1 and a size of
      // 5.
      g_alloc_offset += size;
      if (g_alloc_offset > kMaxObjectSize) CompileError(kErrDeclaration);
      return;
    case kCtxFileUnion:
    case kCtxLocalUnion:
      s.kind = kSymMember;
      s.data = 0;
      if (size > g_alloc_offset) g_alloc_offset = size;
      return;
    case kCtxLocal:
      s.kind = kSymLocal;
      // Locals grow downwards: with g_alloc_offset at 0, an int lands at -24 and a char after it
      // at -25.
      g_alloc_offset -= size;
      if (g_alloc_offset < -kMaxObjectSize) CompileError(kErrDeclaration);
      s.data = static_cast<int>(-20 + g_alloc_offset);
      break;
    case kCtxGlobalTypedef:
    case kCtxLocalTypedef: s.kind = kSymTypedef; return;
    default: CompileError(kErrDeclaration);
  }
  if (g_token == kTokAssign) {
    int saved_state = g_parse_state;
    int saved_type = g_expr_type;
    // The state changes before the token after "=" is read, so a name there is looked up as in a
    // statement. The storage choice uses the copy in state, which this switch does not touch.
    g_parse_state = kCtxBody;
    NextToken();
    bool local = state == kCtxLocal;
    ParseInitializer(type, local,
                     local ? static_cast<int64_t>(s.data) : static_cast<int64_t>(static_cast<uint32_t>(s.data)));
    g_parse_state = saved_state;
    g_expr_type = saved_type;
  }
}

int ParseStructOrUnion(int kind) {
  NestingGuard guard;
  // Struct bodies nest and can stand in the middle of another declaration, so the enclosing values
  // are kept here and restored on both ways out.
  int saved_struct = g_current_struct;
  int64_t saved_alloc = g_alloc_offset;
  int saved_state = g_parse_state;
  int saved_suffix = g_member_suffix;
  bool file_level = saved_state == kCtxGlobal || saved_state == kCtxFileStruct || saved_state == kCtxFileUnion ||
                    saved_state == kCtxGlobalTypedef;
  g_alloc_offset = 0;
  g_parse_state = file_level ? (kind == kNodeStruct ? kCtxFileStruct : kCtxFileUnion)
                             : (kind == kNodeStruct ? kCtxLocalStruct : kCtxLocalUnion);
  int number = ++g_struct_counter;
  g_member_suffix = 0;
  NextToken();
  int node = 0;
  auto read_members = [&]() {
    g_current_struct = number;
    NextToken();  // past '{'
    while (g_token != kTokRBrace) {
      ParseDeclaration();
      g_current_struct = number;
      NextToken();
    }
  };
  if (g_token == kTokIdent) {
    int tag = g_current_symbol;
    g_member_suffix = saved_suffix;
    // The token after the tag belongs to the outer declaration.
    g_parse_state = saved_state;
    NextToken();
    if (g_token == kTokLBrace) {
      g_parse_state = file_level ? (kind == kNodeStruct ? kCtxFileStruct : kCtxFileUnion)
                                 : (kind == kNodeStruct ? kCtxLocalStruct : kCtxLocalUnion);
      g_member_suffix = 0;
      if (g_symbols[tag].kind != kSymUndefined) CompileError(kErrDeclaration);
      // The node exists with size -1 before the members are read, so a member can point to its own
      // struct; the real size is filled in after "}".
      node = NewNode(kind, -1, number);
      g_symbols[tag].kind = kSymTag;
      g_symbols[tag].type = node;
      read_members();
      Cell(node, 1) = static_cast<int>(g_alloc_offset);
    } else {
      int sym = tag;
      // A tag unknown among the local symbols may still be one declared at file level.
      if (sym >= kGlobalSymbols && g_symbols[sym].kind == kSymUndefined) {
        int global = LookupGlobalName(g_symbols[sym].name, false);
        if (global >= 0) sym = global;
      }
      if (g_symbols[sym].kind == kSymUndefined) {
        NoteUnknownName(g_symbols[sym].name, "is no struct or union declared before");
        CompileError(kErrUndefined);
      }
      if (g_symbols[sym].kind != kSymTag) CompileError(kErrType);
      node = g_symbols[sym].type;
      if (g_node_cells[node] != kind) CompileError(kErrType);
      g_struct_counter--;  // no body: the number is not used
      g_current_struct = saved_struct;
      g_alloc_offset = saved_alloc;
      g_parse_state = saved_state;
      return node;
    }
  } else {
    if (g_token != kTokLBrace) CompileError(kErrDeclaration);
    read_members();
    node = NewNode(kind, static_cast<int>(g_alloc_offset), number);
  }
  g_current_struct = saved_struct;
  g_alloc_offset = saved_alloc;
  // The outer state must be back before the token after "}" is read, since it may be the name of
  // the variable being declared.
  g_parse_state = saved_state;
  g_member_suffix = saved_suffix;
  NextToken();  // past '}'
  return node;
}

}  // namespace

void ResetDeclarations() {
  g_storage_class = 0;
  g_param_offset = 0;
  g_alloc_offset = 0;
  g_struct_counter = 0;
  g_current_struct = 0;
  g_trap_pending = -1;
  g_trap_counter = 0;
  g_extern_offset = 0;
  s_in_param_list = false;
}

// Returns with the token after the type current. long is the same as int, and plain char the same
// as signed char.
int ParseTypeSpecifier() {
  auto optional_int = [] {
    if (g_token == kTokInt) NextToken();
  };
  switch (g_token) {
    case kTokUnsigned:
    case kTokSigned: {
      bool is_unsigned = g_token == kTokUnsigned;
      NextToken();
      if (g_token == kTokChar) {
        NextToken();
        return is_unsigned ? kTypeUChar : kTypeChar;
      }
      if (g_token == kTokShort) {
        NextToken();
        optional_int();
        return is_unsigned ? kTypeUShort : kTypeShort;
      }
      if (g_token == kTokLong) {
        NextToken();
        optional_int();
      } else {
        optional_int();
      }
      return is_unsigned ? kTypeUInt : kTypeInt;
    }
    case kTokInt: NextToken(); return kTypeInt;
    case kTokLong:
      NextToken();
      optional_int();
      return kTypeInt;
    case kTokShort:
      NextToken();
      optional_int();
      return kTypeShort;
    case kTokChar: NextToken(); return kTypeChar;
    case kTokFloat: NextToken(); return kTypeFloat;
    case kTokStruct: return ParseStructOrUnion(kNodeStruct);
    case kTokUnion: return ParseStructOrUnion(kNodeUnion);
    case kTokIdent: {
      int s = g_current_symbol;
      if (s >= kGlobalSymbols && g_symbols[s].kind == kSymUndefined) {
        int global = LookupGlobalName(g_symbols[s].name, false);
        if (global >= 0) s = global;
      }
      if (g_symbols[s].kind == kSymTypedef) {
        NextToken();
        return g_symbols[s].type;
      }
      break;
    }
    default: break;
  }
  // A token that is no type is left unread and means int, so main() { } is accepted without a
  // return type.
  return kTypeInt;
}

int ParseTypeName() {
  int base = ParseTypeSpecifier();
  std::vector<Modifier> mods;
  int symbol = -1;
  ParseDeclaratorMods(mods, &symbol, true);
  return ApplyModifiers(base, mods);
}

// Evaluates while another declaration is half read, so arena, state and expression type are put
// back and only the number survives. A float constant is cut to an int: [2.5] gives 2.
int ParseConstantExpression() {
  int saved_bottom = g_node_bottom, saved_top = g_node_top;
  int saved_state = g_parse_state;
  int saved_type = g_expr_type;
  g_parse_state = kCtxBody;  // nodes from the top, names as in statements
  int node = ToRvalue(ParseConditionalExpression());
  g_parse_state = saved_state;
  if (!IsConstantNode(node)) CompileError(kErrNotConstant);
  int value = Cell(node, 1);
  if (Cell(node, 2) != 0) {
    float f;
    std::memcpy(&f, &value, 4);
    value = (f > -2147483904.0f && f < 2147483648.0f) ? static_cast<int>(f) : static_cast<int>(0x80000000u);
  }
  g_node_bottom = saved_bottom;
  g_node_top = saved_top;
  g_expr_type = saved_type;
  return value;
}

void ParseDeclaration() {
  g_storage_class = 0;
  for (;;) {
    if (g_token == kTokStatic) {
      if (g_parse_state == kCtxLocal) {
        g_parse_state = kCtxStaticLocal;
        g_storage_class = 5;
      } else if (g_parse_state == kCtxGlobal) {
        g_storage_class = kTokStatic;
      } else {
        CompileError(kErrDeclaration);
      }
      NextToken();
      continue;
    }
    if (g_token == kTokExtern) {
      g_storage_class = kTokExtern;
      NextToken();
      continue;
    }
    if (g_token == kTokTypedef) {
      if (g_parse_state == kCtxGlobal) g_parse_state = kCtxGlobalTypedef;
      else if (g_parse_state == kCtxLocal) g_parse_state = kCtxLocalTypedef;
      else CompileError(kErrDeclaration);
      NextToken();
      continue;
    }
    break;
  }
  // A struct body in the type runs ParseDeclaration again for its members, which clears
  // g_storage_class; this copy keeps the extern of extern struct S { int x; } s;.
  int storage = g_storage_class;
  // ParseTypeSpecifier also reads the token after the type, often the declared name itself, so the
  // suffix must be set before the call.
  g_member_suffix = g_current_struct;
  int base = ParseTypeSpecifier();
  g_member_suffix = g_current_struct;
  if (base != 0 && g_token != kTokSemicolon) {
    g_param_offset = 0;
    int type;
    int symbol = ParseDeclarator(base, &type);
    if (g_trap_pending >= 0 && (g_parse_state == kCtxGlobal)) {
      BindTrapPrototype(symbol, type);
    } else if (g_parse_state == kCtxGlobal && IsFunctionType(type) && (g_param_offset != 0 || g_token == kTokLBrace)) {
      g_storage_class = storage;
      ParseFunction(symbol, type);
      g_member_suffix = 0;
      g_parse_state = kCtxGlobal;
      return;
    } else {
      if (g_param_offset != 0) CompileError(kErrDeclaration);
      g_storage_class = storage;
      DeclareVariable(symbol, type);
      while (g_token == kTokComma) {
        NextToken();
        // The offset is cleared for each declarator in the list, so a parameter list on a later
        // one is also caught.
        g_param_offset = 0;
        symbol = ParseDeclarator(base, &type);
        if (g_param_offset != 0) CompileError(kErrDeclaration);
        DeclareVariable(symbol, type);
      }
      if (g_token != kTokSemicolon) CompileError(kErrDeclaration);
    }
  }
  g_member_suffix = 0;
  if (g_parse_state == kCtxGlobalTypedef) g_parse_state = kCtxGlobal;
  // static and typedef hold for one declaration only; the caller reads the next token in the plain
  // state again.
  if (g_parse_state == kCtxStaticLocal || g_parse_state == kCtxLocalTypedef) g_parse_state = kCtxLocal;
}

void DeclareFunction(int symbol, int type) { DeclareFunctionSymbol(symbol, type); }

}  // namespace script_cc
