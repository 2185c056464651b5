// Expression parsing of the script compiler: typed trees with constant folding.
#include <cmath>
#include <cstring>

#include "script/compiler/compiler_internal.h"

namespace script_cc {

int g_expr_type;

int ParseCommaExpression();

namespace {

int ParseConditional();
int ParseUnary();
int ParsePostfixRest(int node);
int ParseCast(int type);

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

int MakeConstant(int value, bool is_float) { return NewNode(13, value, is_float ? 1 : 0); }

// Truncation toward zero; values outside the int range (and NaN) give INT_MIN, as the VM does.
int FloatToInt(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return static_cast<int>(0x80000000u);
  return static_cast<int>(f);
}

bool IsObjectNode(int node) {
  int c = Cell(node, 0);
  return c == 1 || c == 7 || c == 15;
}

void RequireLvalue(int node) {
  if (!IsObjectNode(node) || !(IsArithmeticType(g_expr_type) || IsPointerType(g_expr_type)))
    CompileError(kErrNotVariable);
}

int TargetSize(int pointer_type) {
  int64_t size = SizeOfType(Cell(pointer_type, 1));
  if (size > 0x7FFFFFFF) CompileError(kErrDeclaration);
  return static_cast<int>(size);
}

int Dereference(int node) {
  int t = g_expr_type;
  if (IsPointerType(t)) {
    g_expr_type = Cell(t, 1);
  } else if (t == kTypeInt || t == kTypeUInt || t == kTypeShort || t == kTypeUShort) {
    g_expr_type = kTypeChar;  // an integer dereferences to a char
  } else {
    CompileError(kErrType);
  }
  if (Cell(node, 0) == 21) return Cell(node, 1);
  return NewNode(15, node);
}

int WidenReturnType(int t) {
  if (t == kTypeChar || t == kTypeShort) return kTypeInt;
  if (t == kTypeUChar || t == kTypeUShort) return kTypeUInt;
  return t;
}

}  // namespace

bool IsConstantNode(int node) { return Cell(node, 0) == 13; }

int ToRvalue(int node) {
  int code = Cell(node, 0);
  if (code == -31 && IsArrayType(g_expr_type)) {
    g_expr_type = MakePointer(Cell(g_expr_type, 1));  // a literal used as a value is its address
    return node;
  }
  if (code != 1 && code != 7 && code != 15) return node;
  int t = g_expr_type;
  int base = code == 1 ? 2 : (code == 7 ? 8 : 16);
  int operand = Cell(node, 1);
  auto load = [&](int offset) {
    return code == 1 ? NewNode(base + offset, operand, Cell(node, 2)) : NewNode(base + offset, operand);
  };
  switch (t) {
    case kTypeChar: g_expr_type = kTypeInt; return load(1);
    case kTypeUChar: g_expr_type = kTypeUInt; return load(2);
    case kTypeShort: g_expr_type = kTypeInt; return load(3);
    case kTypeUShort: g_expr_type = kTypeUInt; return load(4);
    case kTypeInt:
    case kTypeUInt:
    case kTypeFloat: return load(0);
    default: break;
  }
  if (IsPointerType(t)) return load(0);
  if (IsArrayType(t)) {
    g_expr_type = MakePointer(Cell(t, 1));
    if (code == 15) return operand;
    return NewNode(21, node);
  }
  CompileError(kErrType);
}

int ConvertValue(int node, int from, int to) {
  if (to == kTypeFloat && from != kTypeFloat) {
    if (!IsArithmeticType(from)) CompileError(kErrType);
    if (IsConstantNode(node)) {
      int v = Cell(node, 1);
      float f = IsUnsignedType(from) ? static_cast<float>(static_cast<uint32_t>(v)) : static_cast<float>(v);
      return MakeConstant(FloatBits(f), true);
    }
    return NewNode(91, node);
  }
  if (to != kTypeFloat && from == kTypeFloat) {
    if (IsConstantNode(node)) return MakeConstant(FloatToInt(BitsFloat(Cell(node, 1))), false);
    return NewNode(90, node);
  }
  return node;
}

namespace {

// Integer folding in 32 bits with wrap-around (INT_MIN / -1 wraps like the VM).
int FoldInt(int op, int a, int b) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case 37: return static_cast<int>(ua * ub);
    case 39:
      if (b == 0) CompileError(kErrDivideByZero);
      if (b == -1) return static_cast<int>(0u - ua);
      return a / b;
    case 41:
      if (b == 0) CompileError(kErrDivideByZero);
      if (b == -1) return 0;
      return a % b;
    case 43: return static_cast<int>(ua + ub);
    case 44: return static_cast<int>(ua - ub);
    case 45: return a >> (b & 31);
    case 47: return static_cast<int>(ua << (b & 31));
    case 63: return a & b;
    case 64: return a | b;
    case 65: return a ^ b;
    default: CompileError(kErrType);
  }
}

}  // namespace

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
        case 37: v = a * b; break;
        case 39: v = a / b; break;
        case 41: v = static_cast<float>(std::fmod(static_cast<double>(a), static_cast<double>(b))); break;
        case 43: v = a + b; break;
        case 44: v = a - b; break;
        default: CompileError(kErrType);
      }
      g_expr_type = kTypeFloat;
      return MakeConstant(FloatBits(v), true);
    }
    int a = Cell(l, 1), b = Cell(r, 1);
    int type = kTypeInt;
    if (op == 44 && IsPointerType(tl) && IsPointerType(tr)) {
      int size = TargetSize(tl);
      int diff = FoldInt(44, a, b);
      g_expr_type = kTypeInt;
      return MakeConstant(size > 1 ? FoldInt(39, diff, size) : diff, false);
    }
    if ((op == 43 || op == 44) && IsPointerType(tl) && !IsPointerType(tr)) {
      b = FoldInt(37, b, TargetSize(tl));
      type = tl;
    } else if (op == 43 && IsPointerType(tr) && !IsPointerType(tl)) {
      a = FoldInt(37, a, TargetSize(tr));
      type = tr;
    } else if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) {
      if (!((op == 43 || op == 44) && (IsPointerType(tl) || IsPointerType(tr)))) CompileError(kErrType);
    } else {
      type = ArithmeticResultType(tl, tr);
      if (type != kTypeUInt) type = kTypeInt;
    }
    if (op == 45 && type == kTypeUInt) {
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
    int code;
    switch (op) {
      case 37: code = 92; break;
      case 39: code = 93; break;
      case 41: code = 94; break;
      case 43: code = 95; break;
      case 44: code = 96; break;
      default: CompileError(kErrType);
    }
    g_expr_type = kTypeFloat;
    return NewNode(code, l, r);
  }
  // 3. constants and simple loads go right for the commutative operators
  if (op == 43 || op == 37 || op == 64 || op == 65 || op == 63) {
    int lcode = Cell(l, 0);
    if (lc || ((lcode == 2 || lcode == 8) && !rc)) {
      std::swap(l, r);
      std::swap(tl, tr);
      std::swap(lc, rc);
    }
  }
  if (op == 43) {
    if (IsArithmeticType(tl) && IsArithmeticType(tr)) {
      g_expr_type = ArithmeticResultType(tl, tr);
      return NewNode(43, l, r);
    }
    int ptr_type, ptr, other, other_type;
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
    int scaled = BuildBinary(37, other, MakeConstant(TargetSize(ptr_type), false), other_type, kTypeInt);
    if (Cell(ptr, 0) == 21 && Cell(Cell(ptr, 1), 0) == 7 && IsConstantNode(scaled)) {
      int local = NewNode(
          7, static_cast<int>(static_cast<uint32_t>(Cell(Cell(ptr, 1), 1)) + static_cast<uint32_t>(Cell(scaled, 1))));
      g_expr_type = ptr_type;
      return NewNode(21, local);
    }
    g_expr_type = ptr_type;
    if (IsConstantNode(scaled) && Cell(scaled, 1) == 0) return ptr;
    return NewNode(43, ptr, scaled);
  }
  if (op == 44) {
    if (IsArithmeticType(tl) && IsArithmeticType(tr)) {
      g_expr_type = ArithmeticResultType(tl, tr);
      return NewNode(44, l, r);
    }
    if (IsPointerType(tl) && IsArithmeticType(tr)) {
      int scaled = BuildBinary(37, r, MakeConstant(TargetSize(tl), false), tr, kTypeInt);
      g_expr_type = tl;
      return NewNode(44, l, scaled);
    }
    if (IsPointerType(tl) && IsPointerType(tr)) {
      CheckTypesMatch(Cell(tl, 1), Cell(tr, 1));
      int size = TargetSize(tl);
      int diff = NewNode(44, l, r);
      g_expr_type = kTypeInt;
      if (size == 1) return diff;
      return NewNode(40, diff, MakeConstant(size, false));
    }
    CompileError(kErrType);
  }
  if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
  int type = ArithmeticResultType(tl, tr);
  g_expr_type = type;
  if ((op == 37 || op == 39) && rc && Cell(r, 1) == 1) return l;
  int code = op;
  if (IsUnsignedType(type) && (op == 37 || op == 39 || op == 41 || op == 45 || op == 47)) code++;
  return NewNode(code, l, r);
}

namespace {

int ParseMemberAccess(int object) {
  int t = g_expr_type;
  if (!IsStructType(t) || !IsObjectNode(object)) CompileError(kErrType);
  int saved_suffix = g_member_suffix;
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
  if (code == 7)
    return NewNode(7, static_cast<int>(static_cast<uint32_t>(Cell(object, 1)) + static_cast<uint32_t>(offset)));
  if (code == 15) {
    if (offset == 0) return object;
    return NewNode(15, NewNode(43, Cell(object, 1), MakeConstant(offset, false)));
  }
  return NewNode(15, NewNode(43, object, MakeConstant(offset, false)));
}

int ParseCallArguments(int callee) {
  int ct = g_expr_type;
  if (!IsFunctionType(ct)) CompileError(kErrType);
  int ret = Cell(ct, 1);
  NextToken();  // past '('
  int list = 0;
  if (g_token != kTokRParen) {
    for (;;) {
      int arg = ToRvalue(ParseAssignment());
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
  return NewNode(-12, callee, list);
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
      return NewNode(-31, static_cast<int>(text - g_name_buffer), length);
    }
    case kTokIdent: {
      int s = g_current_symbol;
      Symbol& sym = g_symbols[s];
      NextToken();
      switch (sym.kind) {
        case kSymGlobal: g_expr_type = sym.type; return NewNode(1, sym.data, s);
        case kSymLocal: g_expr_type = sym.type; return NewNode(7, sym.data);
        case kSymFunction: g_expr_type = MakeFunctionType(sym.type); return NewNode(14, s);
        case kSymUndefined: {
          int entry = FindExport(sym.name);
          if (entry >= 0 || g_token == kTokLParen) {
            sym.kind = kSymFunction;
            sym.type = entry >= 0 ? g_export_table[entry].type : kTypeInt;
            sym.data = NewLabel();
            g_expr_type = MakeFunctionType(sym.type);
            return NewNode(14, s);
          }
          CompileError(kErrUndefined);
        }
        default: CompileError(kErrUndefined);
      }
    }
    case kTokLParen: {
      NextToken();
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
// postfix one (chars 29/30, shorts 33/34, ints and pointers 27/28); floats are 101 after, 100 before.
int IncDecNode(int node, bool inc, bool prefix) {
  int t = g_expr_type;
  int p = prefix ? 1 : 0;
  if (t == kTypeChar || t == kTypeUChar) {
    g_expr_type = kTypeInt;
    return NewNode((inc ? 29 : 31) + p, node);
  }
  if (t == kTypeShort || t == kTypeUShort) {
    g_expr_type = kTypeInt;
    return NewNode((inc ? 33 : 35) + p, node);
  }
  if (t == kTypeFloat) return NewNode(101 - p, node, inc ? 1 : -1);
  if (t == kTypeInt || t == kTypeUInt) return NewNode(27 + p, node, inc ? 1 : -1);
  if (IsPointerType(t)) {
    int size = TargetSize(t);
    return NewNode(27 + p, node, inc ? size : -size);
  }
  CompileError(kErrType);
  return node;
}

int ParsePostfixRest(int node) {
  for (;;) {
    if (g_token == kTokLBracket) {
      int base = ToRvalue(node);
      int tb = g_expr_type;
      NextToken();
      int index = ToRvalue(ParseExpression());
      int ti = g_expr_type;
      ExpectToken(kTokRBracket);
      node = Dereference(BuildBinary(43, base, index, tb, ti));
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
  if (Cell(node, 0) == 14 && IsFunctionType(g_expr_type)) g_expr_type = MakePointer(g_expr_type);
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
        if (is_signed && (v & (1u << (bits - 1)))) v |= ~mask;
        node = MakeConstant(static_cast<int>(v), false);
      } else {
        node = NewNode(102, node, type);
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
      return NewNode(23, n);
    }
    case kTokTilde: {
      NextToken();
      int n = ToRvalue(ParseUnary());
      if (!IsArithmeticType(g_expr_type) || g_expr_type == kTypeFloat) CompileError(kErrType);
      if (IsConstantNode(n)) return MakeConstant(~Cell(n, 1), false);
      return NewNode(24, n);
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
      return NewNode(t == kTypeFloat ? 97 : 22, n);
    }
    case kTokInc:
    case kTokDec: {
      bool inc = g_token == kTokInc;
      NextToken();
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
      if (code == 14) return n;  // already a pointer to the function
      if (code == 1 || code == 7) {
        g_expr_type = MakePointer(t);
        return NewNode(21, n);
      }
      if (code == 15) {
        g_expr_type = MakePointer(t);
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

struct BinaryLevel {
  int ops[4];
};
// Binary levels from tightest (index 0) to loosest.
const BinaryLevel kLevels[] = {
    {{37, 39, 41, 0}}, {{43, 44, 0, 0}}, {{45, 47, 0, 0}}, {{49, 52, 55, 58}}, {{61, 62, 0, 0}},
    {{63, 0, 0, 0}},   {{65, 0, 0, 0}},  {{64, 0, 0, 0}},  {{66, 0, 0, 0}},    {{67, 0, 0, 0}},
};
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

bool InLevel(int level, int token) {
  for (int op : kLevels[level].ops)
    if (op != 0 && op == token) return true;
  return false;
}

int ParseBinaryLevel(int level) {
  if (level < 0) return ParseUnary();
  int left = ParseBinaryLevel(level - 1);
  while (InLevel(level, g_token)) {
    int op = g_token;
    left = ToRvalue(left);
    int tl = g_expr_type;
    NextToken();
    int right = ToRvalue(ParseBinaryLevel(level - 1));
    int tr = g_expr_type;
    switch (op) {
      case 49:
      case 52:
      case 55:
      case 58: {
        int code = op;
        if (tl == kTypeFloat || tr == kTypeFloat) {
          if (!IsArithmeticType(tl) || !IsArithmeticType(tr)) CompileError(kErrType);
          left = ConvertValue(left, tl, kTypeFloat);
          right = ConvertValue(right, tr, kTypeFloat);
          code += 2;
        } else {
          auto plain = [](int t) { return t == kTypeInt || t == kTypeShort || t == kTypeChar; };
          if (!plain(tl) || !plain(tr)) code += 1;
        }
        left = NewNode(code, left, right);
        g_expr_type = kTypeInt;
        break;
      }
      case 61:
      case 62: {
        // int and float compare as numbers, as in C.
        int code = op;
        if ((tl == kTypeFloat) != (tr == kTypeFloat) && IsArithmeticType(tl) && IsArithmeticType(tr)) {
          left = ConvertValue(left, tl, kTypeFloat);
          right = ConvertValue(right, tr, kTypeFloat);
        }
        if (tl == kTypeFloat || tr == kTypeFloat) code = op == 61 ? 98 : 99;
        left = NewNode(code, left, right);
        g_expr_type = kTypeInt;
        break;
      }
      case 66:
      case 67:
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
  if (IsConstantNode(cond)) {
    g_expr_type = type;
    return Cell(cond, 1) != 0 ? a : b;
  }
  g_expr_type = type;
  return NewNode(68, cond, a, b);
}

int StoreCode(int t) {
  switch (t) {
    case kTypeChar: return 70;
    case kTypeUChar: return 71;
    case kTypeShort: return 72;
    case kTypeUShort: return 73;
    default: return 69;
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
    int right = ToRvalue(ParseAssignment());
    int tr = g_expr_type;
    if (tl == kTypeFloat && tr != kTypeFloat) right = ConvertValue(right, tr, kTypeFloat);
    else if (tl != kTypeFloat && tr == kTypeFloat) right = ConvertValue(right, tr, kTypeInt);
    g_expr_type = StoreResultType(tl);
    return NewNode(StoreCode(tl), left, right);
  }
  if (op == 137 || op == 139 || op == 141 || op == 143 || op == 144 || op == 145 || op == 147 || op == 163 ||
      op == 164 || op == 165) {
    RequireLvalue(left);
    int tl = g_expr_type;
    NextToken();
    int right = ToRvalue(ParseAssignment());
    int tr = g_expr_type;
    if (!IsArithmeticType(tr)) CompileError(kErrType);
    int bin = op - 100;
    if (tl == kTypeFloat) {
      right = ConvertValue(right, tr, kTypeFloat);
      int code;
      switch (bin) {
        case 37: code = 92; break;
        case 39: code = 93; break;
        case 41: code = 94; break;
        case 43: code = 95; break;
        case 44: code = 96; break;
        default: CompileError(kErrType);
      }
      g_expr_type = kTypeFloat;
      return NewNode(74, left, right, code);
    }
    if (tr == kTypeFloat) {
      right = ConvertValue(right, tr, kTypeInt);
      tr = kTypeInt;
    }
    int code = bin;
    if ((IsUnsignedType(tl) || IsUnsignedType(tr)) && (bin == 37 || bin == 39 || bin == 41 || bin == 45 || bin == 47))
      code++;
    if (IsPointerType(tl)) {
      if (bin != 43 && bin != 44) CompileError(kErrType);
      right = BuildBinary(37, right, MakeConstant(TargetSize(tl), false), tr, kTypeInt);
      g_expr_type = tl;
      return NewNode(74, left, right, bin);
    }
    int store = StoreCode(tl);
    g_expr_type = StoreResultType(tl);
    return NewNode(store + 5, left, right, code);
  }
  return left;
}

int ParseCommaExpression() {
  int left = ParseAssignment();
  while (g_token == kTokComma) {
    NextToken();
    int right = ToRvalue(ParseAssignment());
    left = NewNode(79, left, right);
  }
  return left;
}

int ParseExpression() { return ToRvalue(ParseCommaExpression()); }

}  // namespace script_cc

namespace script_cc {
int ParseConditionalExpression() { return ParseConditional(); }
}  // namespace script_cc
