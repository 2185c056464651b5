// Expression parsing of the script compiler: typed trees with constant folding.
#include <cmath>
#include <cstring>

#include "script/compiler/compiler_internal.h"

namespace script_cc {

// Parses script expressions by recursive descent and builds a tree of cell nodes, folding constant
// operands as it goes. A parse function returns a node and leaves that node's type in g_expr_type,
// so a caller with two operands has to save the first type before it parses the second. Global,
// local and indirect nodes stand for a place in memory until ToRvalue turns them into a load.
// Control runs from comma through assignment, conditional and the binary levels down to unary,
// postfix and primary, and parentheses, indexes and call arguments lead back up. BuildBinary is
// the shared step for arithmetic, pointer scaling and folding.
int g_expr_type;

int ParseCommaExpression();

namespace {

int ParseConditional();
int ParseUnary();
int ParsePostfixRest(int node);
int ParseCast(int type);

// A constant node keeps a float as its 32-bit pattern, so 1.0f is stored as 0x3F800000. Copying
// the bytes avoids the undefined behaviour of reading a float through an int pointer.
int FloatBits(float f) {
  int v;
  std::memcpy(&v, &f, 4);
  return v;
}
float BitsFloat(int v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

int MakeConstant(int value, bool is_float) { return NewNode(kNodeConstant, value, is_float ? 1 : 0); }

// Truncation toward zero; values outside the int range (and NaN) give INT_MIN, as the VM does.
int FloatToInt(float f) {
  // -2147483904 is the nearest float below -2147483648, so the strict comparison still lets
  // INT_MIN itself through. The condition is written negated because every comparison with NaN is
  // false, which sends NaN to the INT_MIN result.
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return static_cast<int>(0x80000000u);
  return static_cast<int>(f);
}

bool IsObjectNode(int node) {
  int c = Cell(node, 0);
  return c == kNodeGlobal || c == kNodeLocal || c == kNodeIndirect;
}

void RequireLvalue(int node) {
  // The check reads g_expr_type, so it has to run before another parse call replaces the type.
  // Structs and arrays are refused here even when the node is an object.
  if (!IsObjectNode(node) || !(IsArithmeticType(g_expr_type) || IsPointerType(g_expr_type)))
    CompileError(kErrNotVariable);
}

int TargetSize(int pointer_type) {
  int64_t size = SizeOfType(Cell(pointer_type, 1));
  // The size is computed in 64 bits, so a huge target type is reported here instead of being cut
  // down to a wrong int scale factor.
  if (size > 0x7FFFFFFF) CompileError(kErrDeclaration);
  return static_cast<int>(size);
}

// Expects an address value whose type is still in g_expr_type, and leaves the target's type there.
// The result is an object node, so it can be loaded, assigned to or have its address taken.
int Dereference(int node) {
  int t = g_expr_type;
  if (IsPointerType(t)) {
    g_expr_type = Cell(t, 1);
  } else if (t == kTypeInt || t == kTypeUInt || t == kTypeShort || t == kTypeUShort) {
    g_expr_type = kTypeChar;  // an integer dereferences to a char
  } else {
    CompileError(kErrType);
  }
  // Dereferencing an address just taken gives back the object itself. This keeps an element of a
  // local array a plain local node, with no indirect access.
  if (Cell(node, 0) == kNodeAddressOf) return Cell(node, 1);
  return NewNode(kNodeIndirect, node);
}

int WidenReturnType(int t) {
  if (t == kTypeChar || t == kTypeShort) return kTypeInt;
  if (t == kTypeUChar || t == kTypeUShort) return kTypeUInt;
  return t;
}

}  // namespace

bool IsConstantNode(int node) { return Cell(node, 0) == kNodeConstant; }

// Must be called while g_expr_type still belongs to the node. Nodes that are already values pass
// through, and narrow integers come out as int or unsigned int because their loads widen.
int ToRvalue(int node) {
  int code = Cell(node, 0);
  if (code == kNodeString && IsArrayType(g_expr_type)) {
    g_expr_type = MakePointer(Cell(g_expr_type, 1));  // a literal used as a value is its address
    return node;
  }
  if (code != kNodeGlobal && code != kNodeLocal && code != kNodeIndirect) return node;
  int t = g_expr_type;
  // The load codes of each storage class are laid out in the order of the kWidth offsets. Changing
  // either order would select a load of the wrong width.
  int base = code == kNodeGlobal ? kNodeLoadGlobal : (code == kNodeLocal ? kNodeLoadLocal : kNodeLoadIndirect);
  int operand = Cell(node, 1);
  auto load = [&](int offset) {
    return code == kNodeGlobal ? NewNode(base + offset, operand, Cell(node, 2)) : NewNode(base + offset, operand);
  };
  switch (t) {
    case kTypeChar: g_expr_type = kTypeInt; return load(kWidthSChar);
    case kTypeUChar: g_expr_type = kTypeUInt; return load(kWidthUChar);
    case kTypeShort: g_expr_type = kTypeInt; return load(kWidthShort);
    case kTypeUShort: g_expr_type = kTypeUInt; return load(kWidthUShort);
    case kTypeInt:
    case kTypeUInt:
    case kTypeFloat: return load(kWidthLong);
    default: break;
  }
  if (IsPointerType(t)) return load(kWidthLong);
  if (IsArrayType(t)) {
    // An array is not loaded; its value is the address of its first element. For an indirect node
    // that address is already the operand, so no new node is needed.
    g_expr_type = MakePointer(Cell(t, 1));
    if (code == kNodeIndirect) return operand;
    return NewNode(kNodeAddressOf, node);
  }
  CompileError(kErrType);
}

// Converts only across the boundary between float and the other types; anything else comes back
// unchanged. It leaves g_expr_type alone, so callers set the result type themselves.
int ConvertValue(int node, int from, int to) {
  if (to == kTypeFloat && from != kTypeFloat) {
    if (!IsArithmeticType(from)) CompileError(kErrType);
    if (IsConstantNode(node)) {
      int v = Cell(node, 1);
      // The source type decides how the bits are read: 0xFFFFFFFF becomes 4294967296.0f as
      // unsigned but -1.0f as int.
      float f = IsUnsignedType(from) ? static_cast<float>(static_cast<uint32_t>(v)) : static_cast<float>(v);
      return MakeConstant(FloatBits(f), true);
    }
    return NewNode(kNodeIntToFloat, node);
  }
  if (to != kTypeFloat && from == kTypeFloat) {
    if (IsConstantNode(node)) return MakeConstant(FloatToInt(BitsFloat(Cell(node, 1))), false);
    return NewNode(kNodeFloatToInt, node);
  }
  return node;
}

namespace {

// The float operation of an arithmetic operator; the others have none.
int FloatNodeOf(int op) {
  switch (op) {
    case kTokStar: return kNodeFmul;
    case kTokSlash: return kNodeFdiv;
    case kTokPercent: return kNodeFmod;
    case kTokPlus: return kNodeFadd;
    case kTokMinus: return kNodeFsub;
    default: CompileError(kErrType);
  }
}

// Integer folding in 32 bits with wrap-around (INT_MIN / -1 wraps like the VM).
int FoldInt(int op, int a, int b) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case kTokStar: return static_cast<int>(ua * ub);
    case kTokSlash:
      // The division below relies on CompileError not returning, since b is still zero here.
      if (b == 0) CompileError(kErrDivideByZero);
      if (b == -1) return static_cast<int>(0u - ua);
      return a / b;
    case kTokPercent:
      if (b == 0) CompileError(kErrDivideByZero);
      if (b == -1) return 0;
      return a % b;
    case kTokPlus: return static_cast<int>(ua + ub);
    case kTokMinus: return static_cast<int>(ua - ub);
    // Only the low five bits of the count are used, so a shift by 33 acts as a shift by 1 and
    // never reaches C++'s undefined range.
    case kTokShr: return a >> (b & 31);
    case kTokShl: return static_cast<int>(ua << (b & 31));
    case kTokAmp: return a & b;
    case kTokOr: return a | b;
    case kTokXor: return a ^ b;
    default: CompileError(kErrType);
  }
}

}  // namespace

// The operand types come in as parameters because g_expr_type can hold only one of them; the
// result's type is left there. Both operands must already be values. The order of the steps
// matters: once constants and floats are dealt with, the rest handles only integers and pointers.
int BuildBinary(int op, int l, int r, int tl, int tr) {
  bool lc = IsConstantNode(l), rc = IsConstantNode(r);
  bool lf = tl == kTypeFloat, rf = tr == kTypeFloat;
  // 1. both constants
  if (lc && rc) {
    if (lf || rf) {
      if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
      float a = lf ? BitsFloat(Cell(l, 1)) : static_cast<float>(Cell(l, 1));
      float b = rf ? BitsFloat(Cell(r, 1)) : static_cast<float>(Cell(r, 1));
      float v;
      switch (op) {
        case kTokStar: v = a * b; break;
        case kTokSlash: v = a / b; break;
        // The remainder takes the sign of the dividend, as fmod does: 5.5 % 2 gives 1.5 and -5.5 %
        // 2 gives -1.5.
        case kTokPercent: v = static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b))); break;
        case kTokPlus: v = a + b; break;
        case kTokMinus: v = a - b; break;
        default: CompileError(kErrType);
      }
      g_expr_type = kTypeFloat;
      return MakeConstant(FloatBits(v), true);
    }
    int a = Cell(l, 1), b = Cell(r, 1);
    int type = kTypeInt;
    if (op == kTokMinus && IsPointerType(tl) && IsPointerType(tr)) {
      // The difference of two constant addresses counts elements: 24 - 8 with a target size of 8
      // gives 2. Sizes of 0 and 1 skip the division.
      int size = TargetSize(tl);
      int diff = FoldInt(kTokMinus, a, b);
      g_expr_type = kTypeInt;
      return MakeConstant(size > 1 ? FoldInt(kTokSlash, diff, size) : diff, false);
    }
    if ((op == kTokPlus || op == kTokMinus) && IsPointerType(tl) && !IsPointerType(tr)) {
      // An integer added to a constant pointer is scaled first: address 1000 plus 3 with a target
      // size of 4 folds to 1012.
      b = FoldInt(kTokStar, b, TargetSize(tl));
      type = tl;
    } else if (op == kTokPlus && IsPointerType(tr) && !IsPointerType(tl)) {
      a = FoldInt(kTokStar, a, TargetSize(tr));
      type = tr;
    } else if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) {
      if (!((op == kTokPlus || op == kTokMinus) && (IsPointerType(tl) || IsPointerType(tr)))) CompileError(kErrType);
    } else {
      type = ArithmeticResultType(tl, tr);
      if (type != kTypeUInt) type = kTypeInt;
    }
    // An unsigned right shift fills with zeros, which FoldInt's signed shift would not do:
    // 0x80000000 >> 4 must give 0x08000000 and not 0xF8000000.
    if (op == kTokShr && type == kTypeUInt) {
      g_expr_type = type;
      return MakeConstant(static_cast<int>(static_cast<uint32_t>(a) >> (b & 31)), false);
    }
    // Division and remainder fold signed even for unsigned operands, as the VM divides.
    g_expr_type = type;
    return MakeConstant(FoldInt(op, a, b), false);
  }
  // 2. floats
  if (lf || rf) {
    if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
    if (!lf) l = ConvertValue(l, tl, kTypeFloat);
    if (!rf) r = ConvertValue(r, tr, kTypeFloat);
    g_expr_type = kTypeFloat;
    return NewNode(FloatNodeOf(op), l, r);
  }
  // 3. constants and simple loads go right for the commutative operators
  if (op == kTokPlus || op == kTokStar || op == kTokOr || op == kTokXor || op == kTokAmp) {
    int lcode = Cell(l, 0);
    // With the constant on the right, later tests need to look at one side only: 1 * x becomes x *
    // 1 and then just x. A simple load moves right only if no constant is there already. Types and
    // flags must be swapped along with the nodes.
    if (lc || ((lcode == kNodeLoadGlobal || lcode == kNodeLoadLocal) && !rc)) {
      std::swap(l, r);
      std::swap(tl, tr);
      std::swap(lc, rc);
    }
  }
  if (op == kTokPlus) {
    if (IsArithmeticType(tl) && IsArithmeticType(tr)) {
      g_expr_type = ArithmeticResultType(tl, tr);
      return NewNode(kNodeAdd, l, r);
    }
    int ptr_type, ptr, other, other_type;
    // The pointer can be on either side, also because of the swap above: for p + i with two plain
    // loads, p has just moved to the right.
    if (IsPointerType(tl) && IsArithmeticType(tr) && tr != kTypeFloat) {
      ptr_type = tl;
      ptr = l;
      other = r;
      other_type = tr;
    } else if (IsPointerType(tr) && IsArithmeticType(tl) && tl != kTypeFloat) {
      ptr_type = tr;
      ptr = r;
      other = l;
      other_type = tl;
    } else {
      CompileError(kErrType);
    }
    // Scaling goes through BuildBinary so that a constant index folds and a size of 1 adds no
    // multiplication. The call overwrites g_expr_type, which is why the pointer type is set
    // afterwards.
    int scaled = BuildBinary(kTokStar, other, MakeConstant(TargetSize(ptr_type), false), other_type, kTypeInt);
    // A constant step from a local's address is folded into the local's offset: offset -16 with
    // index 2 and size 4 becomes a local at -8. Together with Dereference, this turns a[2] into a
    // direct access.
    if (Cell(ptr, 0) == kNodeAddressOf && Cell(Cell(ptr, 1), 0) == kNodeLocal && IsConstantNode(scaled)) {
      int local = NewNode(kNodeLocal, static_cast<int>(static_cast<uint32_t>(Cell(Cell(ptr, 1), 1)) +
                                                       static_cast<uint32_t>(Cell(scaled, 1))));
      g_expr_type = ptr_type;
      return NewNode(kNodeAddressOf, local);
    }
    g_expr_type = ptr_type;
    // Adding zero returns the pointer node itself, so p[0] and *p give the same tree.
    if (IsConstantNode(scaled) && Cell(scaled, 1) == 0) return ptr;
    return NewNode(kNodeAdd, ptr, scaled);
  }
  if (op == kTokMinus) {
    if (IsArithmeticType(tl) && IsArithmeticType(tr)) {
      g_expr_type = ArithmeticResultType(tl, tr);
      return NewNode(kNodeSub, l, r);
    }
    if (IsPointerType(tl) && IsArithmeticType(tr)) {
      int scaled = BuildBinary(kTokStar, r, MakeConstant(TargetSize(tl), false), tr, kTypeInt);
      g_expr_type = tl;
      return NewNode(kNodeSub, l, scaled);
    }
    if (IsPointerType(tl) && IsPointerType(tr)) {
      // Subtracting pointers is meaningful only for the same target type, because a single size is
      // used to turn bytes into elements.
      CheckTypesMatch(Cell(tl, 1), Cell(tr, 1));
      int size = TargetSize(tl);
      int diff = NewNode(kNodeSub, l, r);
      g_expr_type = kTypeInt;
      if (size == 1) return diff;
      return NewNode(kNodeDivUnsigned, diff, MakeConstant(size, false));
    }
    CompileError(kErrType);
  }
  if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
  int type = ArithmeticResultType(tl, tr);
  g_expr_type = type;
  // x * 1 and x / 1 are x, but the result type set above stays, so an unsigned 1 still makes the
  // result unsigned. Remainder is left out because x % 1 is 0.
  if ((op == kTokStar || op == kTokSlash) && rc && Cell(r, 1) == 1) return l;
  int code = op;
  // Operator tokens serve as node codes, and for these five the next code is the unsigned form.
  // The other operators have no such neighbour and must not be stepped.
  if (IsUnsignedType(type) &&
      (op == kTokStar || op == kTokSlash || op == kTokPercent || op == kTokShr || op == kTokShl))
    code++;
  return NewNode(code, l, r);
}

namespace {

int ParseMemberAccess(int object) {
  int t = g_expr_type;
  if (!IsStructType(t) || !IsObjectNode(object)) CompileError(kErrType);
  int saved_suffix = g_member_suffix;
  // The struct's suffix is in force just while the member name is read. It is restored before the
  // following token, which may be an ordinary identifier that must not be looked up as a member.
  g_member_suffix = Cell(t, 2);
  NextToken();
  g_member_suffix = saved_suffix;
  if (g_token != kTokIdent) CompileError(kErrType);
  Symbol& m = g_symbols[g_current_symbol];
  if (m.kind != kSymMember) CompileError(kErrType);
  int offset = m.data;
  g_expr_type = m.type;
  NextToken();
  int code = Cell(object, 0);
  // A member of a local is simply another local at a shifted offset: offset -20 with a member at 8
  // gives -12. No address has to be computed at run time.
  if (code == kNodeLocal)
    return NewNode(kNodeLocal,
                   static_cast<int>(static_cast<uint32_t>(Cell(object, 1)) + static_cast<uint32_t>(offset)));
  if (code == kNodeIndirect) {
    if (offset == 0) return object;
    return NewNode(kNodeIndirect, NewNode(kNodeAdd, Cell(object, 1), MakeConstant(offset, false)));
  }
  // For a global, the object node itself becomes the base of the addition, with the member offset
  // as a constant on its right.
  return NewNode(kNodeIndirect, NewNode(kNodeAdd, object, MakeConstant(offset, false)));
}

// Entered at the '(' with the callee's function type in g_expr_type. The return type is read
// before the arguments, because parsing them overwrites that variable.
int ParseCallArguments(int callee) {
  int ct = g_expr_type;
  if (!IsFunctionType(ct)) CompileError(kErrType);
  int ret = Cell(ct, 1);
  NextToken();  // past '('
  int list = 0;
  const int symbol = Cell(callee, 0) == kNodeFunctionAddress ? Cell(callee, 1) : -1;
  // Parameter kinds are looked up only for a function called by name; a call through a computed
  // address has no symbol to ask about.
  const std::string* kinds = symbol >= 0 ? TrapParameterKinds(symbol) : nullptr;
  int index = 0;
  if (g_token != kTokRParen) {
    for (;;) {
      int arg = ToRvalue(ParseAssignment());
      // 0 has the same bits either way.
      if (kinds && index < static_cast<int>(kinds->size()) && !(IsConstantNode(arg) && Cell(arg, 1) == 0)) {
        const char want = (*kinds)[static_cast<size_t>(index)];
        // A mismatch is only noted and the argument is not converted, so its bits go into the call
        // as they are. Positions are reported counting from 1.
        if (want == 'f' && IsArithmeticType(g_expr_type) && g_expr_type != kTypeFloat)
          NoteArgumentBits(symbol, index + 1, true);
        else if (want == 'i' && g_expr_type == kTypeFloat)
          NoteArgumentBits(symbol, index + 1, false);
      }
      index++;
      // Each argument is put in front of the list, so f(a, b, c) yields c, b, a. A list of 0 marks
      // a call without arguments.
      int item = AllocNode(2);
      Cell(item, 0) = arg;
      Cell(item, 1) = list;
      list = item;
      if (g_token != kTokComma) break;
      NextToken();
    }
  }
  ExpectToken(kTokRParen);
  g_expr_type = WidenReturnType(ret);
  return NewNode(kNodeCall, callee, list);
}

int ParsePrimary() {
  switch (g_token) {
    case kTokNumber: {
      int n = MakeConstant(g_token_value, g_token_float != 0);
      g_expr_type = g_token_float ? kTypeFloat : kTypeInt;
      NextToken();
      return n;
    }
    case kTokString: {
      // Concatenation has to be on before the next token is read, so that neighbouring literals
      // join into one text. After each token, the text and length are those of the joined string.
      g_string_concat = 1;
      const char* text = g_string_text;
      int length = g_token_value;
      NextToken();
      while (g_token == kTokString) {
        text = g_string_text;  // the joined text may have moved
        length = g_token_value;
        NextToken();
      }
      g_string_concat = 0;
      g_expr_type = MakeArray(kTypeChar, length);
      return NewNode(kNodeString, static_cast<int>(text - g_name_buffer), length);
    }
    case kTokIdent: {
      int s = g_current_symbol;
      Symbol& sym = g_symbols[s];
      // A function still without a body: its place is kept in case none follows.
      if (sym.kind == kSymUndefined || (sym.kind == kSymFunction && !LabelPlaced(sym.data)))
        NoteFunctionUse(s, CurrentSourcePath(), CurrentSourceLine());
      NextToken();
      switch (sym.kind) {
        case kSymGlobal: g_expr_type = sym.type; return NewNode(kNodeGlobal, sym.data, s);
        case kSymLocal: g_expr_type = sym.type; return NewNode(kNodeLocal, sym.data);
        case kSymFunction: g_expr_type = MakeFunctionType(sym.type); return NewNode(kNodeFunctionAddress, s);
        case kSymUndefined: {
          int entry = FindExport(sym.name);
          // g_token is already the token after the name, so an undeclared name followed by '(' is
          // taken as a function returning int. Changing the symbol's kind and giving it a label
          // here means that later uses share the same label.
          if (entry >= 0 || g_token == kTokLParen) {
            sym.kind = kSymFunction;
            sym.type = entry >= 0 ? g_export_table[entry].type : kTypeInt;
            sym.data = NewLabel();
            g_expr_type = MakeFunctionType(sym.type);
            return NewNode(kNodeFunctionAddress, s);
          }
          NoteUnknownName(sym.name, "is declared nowhere: a misspelled name, or a variable or macro not defined");
          CompileError(kErrUndefined);
        }
        default:
          NoteUnknownName(sym.name, "is no variable or function: it names a type, member, label or keyword");
          CompileError(kErrUndefined);
      }
    }
    case kTokLParen: {
      NextToken();
      // A type after '(' makes this a cast, whose operand is a whole unary expression. In (T*)p->x
      // the member access is therefore done before the cast.
      if (IsTypeStart(g_token)) {
        int type = ParseTypeName();
        ExpectToken(kTokRParen);
        return ParseCast(type);
      }
      int n = ParseCommaExpression();
      ExpectToken(kTokRParen);
      return n;
    }
    default: CompileError(kErrExpression);
  }
}

// ++ and -- on an lvalue of the current expression type. The prefix node of each pair follows the
// postfix one; a float's comes before it.
int IncDecNode(int node, bool inc, bool prefix) {
  int t = g_expr_type;
  int p = prefix ? 1 : 0;
  if (t == kTypeChar || t == kTypeUChar) {
    g_expr_type = kTypeInt;
    return NewNode((inc ? kNodePostIncByte : kNodePostDecByte) + p, node);
  }
  if (t == kTypeShort || t == kTypeUShort) {
    g_expr_type = kTypeInt;
    return NewNode((inc ? kNodePostIncShort : kNodePostDecShort) + p, node);
  }
  if (t == kTypeFloat) return NewNode(prefix ? kNodeFloatStepPre : kNodeFloatStepPost, node, inc ? 1 : -1);
  if (t == kTypeInt || t == kTypeUInt) return NewNode(kNodeStepPost + p, node, inc ? 1 : -1);
  if (IsPointerType(t)) {
    // A pointer moves by whole elements: with a target size of 8 the step is 8 for ++ and -8 for
    // --.
    int size = TargetSize(t);
    return NewNode(kNodeStepPost + p, node, inc ? size : -size);
  }
  CompileError(kErrType);
  return node;
}

int ParsePostfixRest(int node) {
  for (;;) {
    if (g_token == kTokLBracket) {
      // The base is turned into a value and its type saved before the index is parsed. a[i] is
      // then built as *(a + i), so index scaling and bounds on the types come from BuildBinary.
      int base = ToRvalue(node);
      int tb = g_expr_type;
      NextToken();
      int index = ToRvalue(ParseExpression());
      int ti = g_expr_type;
      ExpectToken(kTokRBracket);
      node = Dereference(BuildBinary(kTokPlus, base, index, tb, ti));
      continue;
    }
    if (g_token == kTokLParen) {
      node = ParseCallArguments(node);
      continue;
    }
    if (g_token == kTokDot) {
      node = ParseMemberAccess(node);
      continue;
    }
    if (g_token == kTokArrow) {
      node = Dereference(ToRvalue(node));
      node = ParseMemberAccess(node);
      continue;
    }
    break;
  }
  // A function name that is not called becomes a pointer to the function. This waits until the
  // loop is over because ParseCallArguments needs the plain function type.
  if (Cell(node, 0) == kNodeFunctionAddress && IsFunctionType(g_expr_type)) g_expr_type = MakePointer(g_expr_type);
  if (g_token == kTokInc || g_token == kTokDec) {
    bool inc = g_token == kTokInc;
    RequireLvalue(node);
    NextToken();
    return IncDecNode(node, inc, false);
  }
  return node;
}

int ParsePostfix() { return ParsePostfixRest(ParsePrimary()); }

// A cast takes the operand's value and converts it.
int ParseCast(int type) {
  int node = ToRvalue(ParseUnary());
  int from = g_expr_type;
  if (IsStructType(type) || IsFunctionType(type) || IsArrayType(type)) CompileError(kErrType);
  if (type == kTypeFloat) {
    if (from != kTypeFloat) {
      if (!IsArithmeticType(from)) CompileError(kErrType);
      node = ConvertValue(node, from, kTypeFloat);
    }
  } else {
    if (from == kTypeFloat) {
      // A float is made an int first, so the narrowing below works on an integer: (char)300.7f
      // goes to 300 and then, keeping 8 bits, to 44.
      node = ConvertValue(node, from, kTypeInt);
      from = kTypeInt;
    }
    int bits = (type == kTypeChar || type == kTypeUChar) ? 8 : ((type == kTypeShort || type == kTypeUShort) ? 16 : 32);
    if (bits < 32) {
      bool is_signed = type == kTypeChar || type == kTypeShort;
      if (IsConstantNode(node)) {
        uint32_t v = static_cast<uint32_t>(Cell(node, 1));
        uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
        v &= mask;
        // Copies the sign bit upwards for signed types: (char)200 keeps 0xC8 and becomes
        // 0xFFFFFFC8, which is -56, while unsigned char stays 200.
        if (is_signed && (v & (1u << (bits - 1)))) v |= ~mask;
        node = MakeConstant(static_cast<int>(v), false);
      } else {
        node = NewNode(kNodeNarrow, node, type);
      }
    }
  }
  g_expr_type = type;
  return node;
}

int ParseUnary() {
  NestingGuard guard;
  switch (g_token) {
    case kTokNot: {
      NextToken();
      int n = ToRvalue(ParseUnary());
      return NewNode(kNodeLogicalNot, n);
    }
    case kTokTilde: {
      NextToken();
      int n = ToRvalue(ParseUnary());
      if (!IsArithmeticType(g_expr_type) || g_expr_type == kTypeFloat) CompileError(kErrType);
      if (IsConstantNode(n)) return MakeConstant(~Cell(n, 1), false);
      return NewNode(kNodeBitNot, n);
    }
    case kTokMinus: {
      NextToken();
      int n = ToRvalue(ParseUnary());
      int t = g_expr_type;
      if (!IsArithmeticType(t)) CompileError(kErrType);
      if (IsConstantNode(n)) {
        if (t == kTypeFloat)
          return MakeConstant(static_cast<int>(static_cast<uint32_t>(Cell(n, 1)) ^ 0x80000000u), true);
        return MakeConstant(static_cast<int>(0u - static_cast<uint32_t>(Cell(n, 1))), false);
      }
      return NewNode(t == kTypeFloat ? kNodeFnegate : kNodeNegate, n);
    }
    case kTokInc:
    case kTokDec: {
      bool inc = g_token == kTokInc;
      NextToken();
      // The operand is deliberately not passed through ToRvalue: stepping needs the place, and a
      // load node would fail the lvalue check.
      int n = ParseUnary();
      RequireLvalue(n);
      return IncDecNode(n, inc, true);
    }
    case kTokStar: {
      NextToken();
      int n = ToRvalue(ParseUnary());
      return Dereference(n);
    }
    case kTokAmp: {
      NextToken();
      int n = ParseUnary();
      int code = Cell(n, 0);
      int t = g_expr_type;
      if (code == kNodeFunctionAddress) return n;  // already a pointer to the function
      if (code == kNodeGlobal || code == kNodeLocal) {
        g_expr_type = MakePointer(t);
        return NewNode(kNodeAddressOf, n);
      }
      if (code == kNodeIndirect) {
        g_expr_type = MakePointer(t);
        // The operand of an indirect node is already the address, so &*p is p and no load takes
        // place.
        return Cell(n, 1);
      }
      CompileError(kErrNotVariable);
    }
    case kTokSizeof: {
      NextToken();
      int type;
      if (g_token == kTokLParen) {
        NextToken();
        if (IsTypeStart(g_token)) {
          type = ParseTypeName();
          ExpectToken(kTokRParen);
        } else {
          int n = ParseCommaExpression();
          ExpectToken(kTokRParen);
          // Postfix operators after the parenthesis belong to the operand, so sizeof (a)[0]
          // measures an element. Here and below, the operand is parsed for its type only and its
          // nodes are dropped; without ToRvalue an array keeps its full size.
          ParsePostfixRest(n);
          type = g_expr_type;
        }
      } else {
        ParseUnary();
        type = g_expr_type;
      }
      int64_t size = SizeOfType(type);
      if (size > 0x7FFFFFFF) CompileError(kErrDeclaration);
      g_expr_type = kTypeInt;
      return MakeConstant(static_cast<int>(size), false);
    }
    default: return ParsePostfix();
  }
}

// One precedence level; unused places are 0, which InLevel skips.
struct BinaryLevel {
  int ops[4];
};
// Binary levels from tightest (index 0) to loosest.
const BinaryLevel kLevels[] = {
    {{kTokStar, kTokSlash, kTokPercent, 0}},
    {{kTokPlus, kTokMinus, 0, 0}},
    {{kTokShr, kTokShl, 0, 0}},
    {{kTokGt, kTokGe, kTokLt, kTokLe}},
    {{kTokEq, kTokNe, 0, 0}},
    {{kTokAmp, 0, 0, 0}},
    {{kTokXor, 0, 0, 0}},
    {{kTokOr, 0, 0, 0}},
    {{kTokAndAnd, 0, 0, 0}},
    {{kTokOrOr, 0, 0, 0}},
};
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

bool InLevel(int level, int token) {
  for (int op : kLevels[level].ops)
    if (op != 0 && op == token) return true;
  return false;
}

// Operands come from the next tighter level, with unary below level 0. The loop groups to the
// left, so 10 - 4 - 3 is (10 - 4) - 3 = 3.
int ParseBinaryLevel(int level) {
  if (level < 0) return ParseUnary();
  int left = ParseBinaryLevel(level - 1);
  while (InLevel(level, g_token)) {
    int op = g_token;
    // The left side becomes a value only once an operator follows. A lone variable passes through
    // all levels as an object node, which assignment and '&' depend on.
    left = ToRvalue(left);
    int tl = g_expr_type;
    NextToken();
    int right = ToRvalue(ParseBinaryLevel(level - 1));
    int tr = g_expr_type;
    switch (op) {
      case kTokGt:
      case kTokGe:
      case kTokLt:
      case kTokLe: {
        int code = op;
        if (tl == kTypeFloat || tr == kTypeFloat) {
          if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
          left = ConvertValue(left, tl, kTypeFloat);
          right = ConvertValue(right, tr, kTypeFloat);
          // Comparison codes come in threes: signed, then unsigned at +1, then float at +2.
          code += 2;
        } else {
          // Loads are already widened, but a cast such as (char)x keeps its narrow type, so short
          // and char must count as signed too. Pointers are not in the list and compare unsigned.
          auto plain = [](int t) { return t == kTypeInt || t == kTypeShort || t == kTypeChar; };
          if (!plain(tl) || !plain(tr)) code += 1;
        }
        left = NewNode(code, left, right);
        g_expr_type = kTypeInt;
        break;
      }
      case kTokEq:
      case kTokNe: {
        // int and float compare as numbers, as in C.
        int code = op;
        if ((tl == kTypeFloat) != (tr == kTypeFloat) && IsArithmeticType(tl) && IsArithmeticType(tr)) {
          left = ConvertValue(left, tl, kTypeFloat);
          right = ConvertValue(right, tr, kTypeFloat);
        }
        if (tl == kTypeFloat || tr == kTypeFloat) code = op == kTokEq ? kNodeFeq : kNodeFne;
        left = NewNode(code, left, right);
        g_expr_type = kTypeInt;
        break;
      }
      case kTokAndAnd:
      case kTokOrOr:
        left = NewNode(op, left, right);
        g_expr_type = kTypeInt;
        break;
      default: left = BuildBinary(op, left, right, tl, tr); break;
    }
  }
  return left;
}

int ParseConditional() {
  NestingGuard guard;
  int cond = ParseBinaryLevel(kLevelCount - 1);
  if (g_token != kTokQuestion) return cond;
  cond = ToRvalue(cond);
  NextToken();
  // The middle part may contain commas, while the last part is again a conditional, so a ? b : c ?
  // d : e groups to the right.
  int a = ToRvalue(ParseExpression());
  int ta = g_expr_type;
  ExpectToken(kTokColon);
  int b = ToRvalue(ParseConditional());
  int tb = g_expr_type;
  int type;
  if ((ta == kTypeFloat) != (tb == kTypeFloat) && IsArithmeticType(ta) && IsArithmeticType(tb)) {
    a = ConvertValue(a, ta, kTypeFloat);
    b = ConvertValue(b, tb, kTypeFloat);
    type = kTypeFloat;
  } else if (tb == kTypeInt || (ta != kTypeInt && tb == kTypeUInt)) {
    type = ta;
  } else {
    type = tb;
  }
  // The choice is made after both branches were parsed and brought to a common type, so 1 ? 2 :
  // 3.0 yields 2.0f and not the integer 2.
  if (IsConstantNode(cond)) {
    g_expr_type = type;
    return Cell(cond, 1) != 0 ? a : b;
  }
  g_expr_type = type;
  return NewNode(kNodeConditional, cond, a, b);
}

// Store codes follow the same kWidth order as the loads; int, float and pointers share the widest
// form.
int StoreCode(int t) {
  switch (t) {
    case kTypeChar: return kNodeStore + kWidthSChar;
    case kTypeUChar: return kNodeStore + kWidthUChar;
    case kTypeShort: return kNodeStore + kWidthShort;
    case kTypeUShort: return kNodeStore + kWidthUShort;
    default: return kNodeStore + kWidthLong;
  }
}

int StoreResultType(int t) {
  switch (t) {
    case kTypeChar:
    case kTypeShort: return kTypeInt;
    case kTypeUChar:
    case kTypeUShort: return kTypeUInt;
    default: return t;
  }
}

}  // namespace

int ParseAssignment() {
  NestingGuard guard;
  int left = ParseConditional();
  int op = g_token;
  if (op == kTokAssign) {
    RequireLvalue(left);
    int tl = g_expr_type;
    NextToken();
    // The right side is parsed by recursion, so a = b = 3 stores into b first and passes that
    // value on to a.
    int right = ToRvalue(ParseAssignment());
    int tr = g_expr_type;
    if (tl == kTypeFloat && tr != kTypeFloat) right = ConvertValue(right, tr, kTypeFloat);
    else if (tl != kTypeFloat && tr == kTypeFloat) right = ConvertValue(right, tr, kTypeInt);
    g_expr_type = StoreResultType(tl);
    return NewNode(StoreCode(tl), left, right);
  }
  if (op == kTokMulAssign || op == kTokDivAssign || op == kTokModAssign || op == kTokAddAssign || op == kTokSubAssign ||
      op == kTokShrAssign || op == kTokShlAssign || op == kTokAndAssign || op == kTokOrAssign || op == kTokXorAssign) {
    RequireLvalue(left);
    int tl = g_expr_type;
    NextToken();
    int right = ToRvalue(ParseAssignment());
    int tr = g_expr_type;
    if (!IsArithmeticType(tr)) CompileError(kErrType);
    // Compound tokens lie at a fixed distance from their plain operators, so the subtraction turns
    // '+=' into '+'. Both groups must keep the same order.
    int bin = op - kTokCompoundAssign;
    if (tl == kTypeFloat) {
      right = ConvertValue(right, tr, kTypeFloat);
      const int code = FloatNodeOf(bin);
      g_expr_type = kTypeFloat;
      return NewNode(kNodeCompoundStore + kWidthLong, left, right, code);
    }
    if (tr == kTypeFloat) {
      // With an integer target, the right side is truncated before the operation: i *= 2.5
      // multiplies by 2, so 10 becomes 20 and not 25 as in C.
      right = ConvertValue(right, tr, kTypeInt);
      tr = kTypeInt;
    }
    int code = bin;
    if ((IsUnsignedType(tl) || IsUnsignedType(tr)) &&
        (bin == kTokStar || bin == kTokSlash || bin == kTokPercent || bin == kTokShr || bin == kTokShl))
      code++;
    if (IsPointerType(tl)) {
      if (bin != kTokPlus && bin != kTokMinus) CompileError(kErrType);
      // The step is scaled by the target size as in p + n: p += 3 with a size of 4 adds 12.
      right = BuildBinary(kTokStar, right, MakeConstant(TargetSize(tl), false), tr, kTypeInt);
      g_expr_type = tl;
      return NewNode(kNodeCompoundStore + kWidthLong, left, right, bin);
    }
    int store = StoreCode(tl);
    g_expr_type = StoreResultType(tl);
    return NewNode(store - kNodeStore + kNodeCompoundStore, left, right, code);
  }
  return left;
}

// A single expression comes back without ToRvalue, so (x) = 1 and &(x) still work on the place.
// After a comma, the last operand is a value and its type is the result's type.
int ParseCommaExpression() {
  int left = ParseAssignment();
  while (g_token == kTokComma) {
    NextToken();
    int right = ToRvalue(ParseAssignment());
    left = NewNode(kNodeComma, left, right);
  }
  return left;
}

int ParseExpression() { return ToRvalue(ParseCommaExpression()); }

}  // namespace script_cc

namespace script_cc {
// Gives other files access to ParseConditional. The result may still be an object node, so a
// caller that needs a value has to apply ToRvalue.
int ParseConditionalExpression() { return ParseConditional(); }
}  // namespace script_cc
