// Functions and statements of the script compiler.
#include <cstring>
#include <vector>

#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"

namespace script_cc {

// Counts function bodies. Labels record it, because in a body an unknown name resolves to its
// global entry, so a label entry can be met again from another function and must be told apart.
int g_function_number;
int g_return_type;

namespace {

// Placed just before the leave and ret of the current function; every flushed return jumps here.
int s_return_label;
// Set by ParseReturn instead of emitting a jump at once. FlushPendingReturn emits the jump when
// more code may follow.
int s_pending_return;
// Jump targets of the innermost loop or switch; 0 means break or continue is not allowed here.
int s_break_label;
int s_continue_label;
int s_switch_register;
// Label of the place where the next case group's tests will go, already the target of an emitted
// jump; 0 while nothing refers to it.
int s_switch_next_test;
int s_switch_default;
int s_in_switch;
int s_switch_groups;  // case groups and defaults seen in the innermost switch

void ParseStatement();

// Emits the jump ParseReturn put off, after bringing the result into register 0. It has to run
// before the code of whatever follows a return, or execution would run on into that code.
void FlushPendingReturn() {
  if (!s_pending_return) return;
  s_pending_return = 0;
  MoveResultToRegister(0, true);
  GenJump(s_return_label);
}

// Flushes after each statement, so a return that closes a nested block still gets its jump: more
// code of the function may follow the brace. Steps past the closing brace, unlike the loop in
// ParseFunction.
void ParseBlockBody() {
  while (g_token != kTokRBrace) {
    ParseStatement();
    FlushPendingReturn();
  }
  NextToken();
}

void ParseBlock() {
  NextToken();
  ParseBlockBody();
}

// The outer targets wait in locals while the body is parsed, so nested loops restore them in the
// right order. The flush belongs inside, since the caller emits its step or jump back right after
// the body.
void ParseLoopBody(int break_label, int continue_label) {
  int saved_break = s_break_label, saved_continue = s_continue_label;
  s_break_label = break_label;
  s_continue_label = continue_label;
  ParseStatement();
  FlushPendingReturn();
  s_break_label = saved_break;
  s_continue_label = saved_continue;
}

// Relies on g_expr_type as ParseExpression just left it. Only a crossing between float and integer
// is converted: an int returned from a float function becomes float, while a float returned from a
// short function becomes int and is not narrowed further.
int ConvertReturn(int node) {
  int t = g_expr_type;
  if (g_return_type == kTypeFloat && t != kTypeFloat && IsArithmeticType(t)) return ConvertValue(node, t, kTypeFloat);
  if (g_return_type != kTypeFloat && IsArithmeticType(g_return_type) && t == kTypeFloat)
    return ConvertValue(node, t, kTypeInt);
  return node;
}

void ParseReturn() {
  NextToken();
  if (g_token != kTokSemicolon) {
    int top = g_node_top;
    int node = ConvertReturn(ParseExpression());
    // Code is generated while the nodes are alive; after that the arena top goes back and the
    // expression's cells can be reused.
    GenExpressionTop(node);
    g_node_top = top;
  }
  ExpectToken(kTokSemicolon);
  s_pending_return = 1;
  // Lets the callers leave out jumps after this point, such as the one over an else branch.
  g_code_reachable = 0;
}

// The condition jumps to the else label when false. With an else branch, a second label behind it
// is made only if the first branch can run off its end.
void ParseIf() {
  NextToken();
  ExpectToken(kTokLParen);
  int top = g_node_top;
  int else_label = NewLabel();
  int cond = ParseExpression();
  GenConditionTop(cond, false, else_label);
  ExpectToken(kTokRParen);
  g_node_top = top;
  ParseStatement();
  // Must come before the else label: a return in the first branch would otherwise fall into the
  // else code. It also has to precede the reachability test below.
  FlushPendingReturn();
  if (g_token == kTokElse) {
    int end_label = 0;
    if (g_code_reachable) {
      end_label = NewLabel();
      GenJump(end_label);
    }
    DefineLabel(else_label);
    NextToken();
    ParseStatement();
    FlushPendingReturn();
    if (end_label) DefineLabel(end_label);
  } else {
    DefineLabel(else_label);
  }
}

// The test sits at the head and leaves the loop when false; the body ends with a jump back to it,
// so continue goes to the head as well.
void ParseWhile() {
  int break_label = NewLabel();
  int head = NewLabelHere();
  NextToken();
  ExpectToken(kTokLParen);
  int top = g_node_top;
  int cond = ParseExpression();
  ExpectToken(kTokRParen);
  // An empty body needs no second jump: the condition itself jumps back to the head while it is
  // true.
  if (g_token == kTokSemicolon) {
    GenConditionTop(cond, true, head);
    g_node_top = top;
    NextToken();
  } else {
    GenConditionTop(cond, false, break_label);
    g_node_top = top;
    ParseLoopBody(break_label, head);
    if (g_code_reachable) GenJump(head);
  }
  DefineLabel(break_label);
}

// Continue needs a label of its own here, since it must land on the condition behind the body and
// not on the head.
void ParseDoWhile() {
  int break_label = NewLabel();
  int continue_label = NewLabel();
  int head = NewLabelHere();
  NextToken();
  ParseLoopBody(break_label, continue_label);
  DefineLabel(continue_label);
  // The condition's code comes after the body, so without a new place it would count as part of
  // the body's last line.
  NoteSourceLine(CurrentSourceLine());
  ExpectToken(kTokWhile);
  ExpectToken(kTokLParen);
  int top = g_node_top;
  int cond = ParseExpression();
  GenConditionTop(cond, true, head);
  g_node_top = top;
  ExpectToken(kTokRParen);
  ExpectToken(kTokSemicolon);
  DefineLabel(break_label);
}

// The step is parsed before the body but emitted after it. For "for (i = 0; i < 3; i++) x;" the
// code is: i = 0, head, leave if i < 3 is false, x, continue label, i++, jump to head, break
// label. Without a step, continue goes straight to the head.
void ParseFor() {
  int break_label = NewLabel();
  NextToken();
  ExpectToken(kTokLParen);
  int top = g_node_top;
  if (g_token != kTokSemicolon) {
    GenExpressionTop(ParseExpression());
    g_node_top = top;
  }
  ExpectToken(kTokSemicolon);
  int head = NewLabelHere();
  // With no condition nothing is tested, and the loop ends only through a jump out of its body.
  if (g_token != kTokSemicolon) {
    int cond = ParseExpression();
    GenConditionTop(cond, false, break_label);
    g_node_top = top;
  }
  ExpectToken(kTokSemicolon);
  if (g_token != kTokRParen) {
    int continue_label = NewLabel();
    int step_line = CurrentSourceLine();
    int step = ParseExpression();  // kept at the top of the arena while the body is compiled
    int step_top = g_node_top;
    ExpectToken(kTokRParen);
    ParseLoopBody(break_label, continue_label);
    DefineLabel(continue_label);
    NoteSourceLine(step_line);  // the step's code follows the body but belongs to the for line
    GenExpressionTop(step);
    // Locals declared in the body keep their type nodes below the step's until the function
    // ends (blocks have no scope), so the arena is released only when the body made none.
    if (g_node_top == step_top) g_node_top = top;
  } else {
    NextToken();
    ParseLoopBody(break_label, head);
  }
  GenJump(head);
  DefineLabel(break_label);
}

// Compiles in one pass as a chain of tests between the bodies. For "case 1: A case 2: B default:
// C" the code is: compare 1, if unequal go to N1, A, jump over the next test, N1: compare 2, if
// unequal go to N2, B, C, jump to the end, N2: jump to C. Everything an inner switch changes is
// saved in locals and restored at the end.
void ParseSwitch() {
  int saved_break = s_break_label, saved_next = s_switch_next_test, saved_default = s_switch_default;
  int saved_register = s_switch_register, saved_in = s_in_switch, saved_groups = s_switch_groups;
  int break_label = NewLabel();
  s_switch_next_test = 0;
  s_switch_default = 0;
  s_switch_groups = 0;
  NextToken();
  ExpectToken(kTokLParen);
  int top = g_node_top;
  GenExpressionTop(ParseExpression());
  g_node_top = top;
  // The tests further down compare this register again. That works because the path from test to
  // test runs no body code until a value matches.
  s_switch_register = g_last_result_register;
  ExpectToken(kTokRParen);
  // Keeps the first case group from emitting the fall-through jump, which would lead past its own
  // test into its body.
  g_code_reachable = 0;
  // Only break is redirected; the continue label stays that of the enclosing loop, so continue
  // works from inside a switch.
  s_break_label = break_label;
  s_in_switch = 1;
  bool block = g_token == kTokLBrace;
  if (block) NextToken();
  if (g_token != kTokCase && g_token != kTokDefault && !(block && g_token == kTokRBrace)) {
    // Statements before the first label never run: the head goes straight to the tests.
    s_switch_next_test = NewLabel();
    EmitLabelOperand(kOpJmp, -1, s_switch_next_test);
  }
  if (block) {
    ParseBlockBody();
  } else {
    ParseStatement();
  }
  FlushPendingReturn();
  // A switch with neither case nor default is refused, an empty block included. Past this check a
  // switch without default has had a case, so its next-test label is set.
  if (s_switch_groups == 0) CompileError(kErrInternal);
  // The last failed test still has to reach the default body, which may lie anywhere above. The
  // small link jump goes here, and a last body that can run off its end jumps over it.
  if (s_switch_default) {
    int over = 0;
    if (g_code_reachable) {
      over = NewLabel();
      GenJump(over);
    }
    if (s_switch_next_test) DefineLabel(s_switch_next_test);
    GenJump(s_switch_default);
    if (over) DefineLabel(over);
  } else {
    DefineLabel(s_switch_next_test);
  }
  DefineLabel(break_label);
  s_break_label = saved_break;
  s_switch_next_test = saved_next;
  s_switch_default = saved_default;
  s_switch_register = saved_register;
  s_in_switch = saved_in;
  s_switch_groups = saved_groups;
}

// Takes a run of neighbouring case labels as one group with one body. For "case 1: case 2: case
// 3:" the values are held as 3, 2, 1: equal to 3 or 2 jumps to the body, and unequal to 1 jumps to
// the next group's test, so a match on 1 simply falls into the body.
void ParseCaseLabels() {
  if (!s_in_switch) CompileError(kErrSyntax);
  std::vector<int> values;  // last read first
  while (g_token == kTokCase) {
    NextToken();
    int v = ParseConstantExpression();
    ExpectToken(kTokColon);
    values.insert(values.begin(), v);
  }
  int body = NewLabel();
  // Fall-through from the body above: it must skip the tests placed here.
  if (g_code_reachable) GenJump(body);
  g_code_reachable = 0;
  if (s_switch_next_test) DefineLabel(s_switch_next_test);
  for (size_t i = 0; i + 1 < values.size(); i++) {
    EmitOpRegDword(kOpCmpImm, Both(s_switch_register), static_cast<uint32_t>(values[i]));
    EmitLabelOperand(kOpJe, -1, body);
  }
  EmitOpRegDword(kOpCmpImm, Both(s_switch_register), static_cast<uint32_t>(values.back()));
  s_switch_next_test = NewLabel();
  EmitLabelOperand(kOpJne, -1, s_switch_next_test);
  DefineLabel(body);
  s_switch_groups++;
}

// Only marks where the default body starts; ParseSwitch links the last failed test to it. Cases
// may still follow, and a second default in the same switch is an error.
void ParseDefaultLabel() {
  if (!s_in_switch) CompileError(kErrSyntax);
  NextToken();
  ExpectToken(kTokColon);
  if (s_switch_default) CompileError(kErrSyntax);
  bool no_case_yet = true;
  // A group placed its test label already when a case came first.
  if (s_switch_groups > 0) no_case_yet = false;
  // With default first, nothing has been tested yet, so the value must go on to the later cases
  // before the default may run. If no case follows, ParseSwitch places this label at the end and
  // jumps back to the default.
  if (no_case_yet) {
    if (!s_switch_next_test) s_switch_next_test = NewLabel();
    EmitLabelOperand(kOpJmp, -1, s_switch_next_test);
    g_code_reachable = 0;
  }
  s_switch_default = NewLabelHere();
  s_switch_groups++;
}

// Defines a label, or places the one an earlier goto already made for this name. A name in use for
// anything else, an already placed label included, is an error.
void ParseLabelStatement() {
  Symbol& s = g_symbols[g_current_symbol];
  if (s.kind == kSymUndefined) {
    s.kind = kSymLabel;
    s.data = NewLabelHere();
    s.function = g_function_number;
  } else if (s.kind == kSymForwardLabel) {
    if (s.function != g_function_number) CompileError(kErrSyntax);  // a goto from another function
    DefineLabel(s.data);
    s.kind = kSymLabel;
  } else {
    CompileError(kErrType);
  }
  NextToken();
  ExpectToken(kTokColon);
}

// A goto to a name not seen yet turns the symbol into a forward label and jumps to it;
// ParseLabelStatement gives that label its position later.
void ParseGoto() {
  NextToken();
  if (g_token != kTokIdent) CompileError(kErrSyntax);
  Symbol& s = g_symbols[g_current_symbol];
  if (s.kind == kSymLabel || s.kind == kSymForwardLabel) {
    if (s.function != g_function_number) CompileError(kErrSyntax);  // labels of another function
    GenJump(s.data);
  } else if (s.kind == kSymUndefined) {
    s.kind = kSymForwardLabel;
    s.data = NewLabel();
    s.function = g_function_number;
    GenJump(s.data);
  } else {
    CompileError(kErrSyntax);
  }
  NextToken();
  ExpectToken(kTokSemicolon);
}

void ParseStatement() {
  NestingGuard guard;
  // An empty statement emits nothing, so a pending return may stay pending across it.
  if (g_token == kTokSemicolon) {
    NextToken();
    return;
  }
  // Case, default and goto labels are prefixes: after one of them the loop goes round to parse the
  // statement it stands on.
  for (;;) {
    // Serves mainly the loop in ParseFunction, which does not flush itself. It precedes the new
    // source place so that the jump still counts as part of the return's line.
    FlushPendingReturn();
    NoteSourceLine(CurrentSourceLine());
    switch (g_token) {
      case kTokCase:
      case kTokDefault:
        if (g_token == kTokCase) ParseCaseLabels();
        else ParseDefaultLabel();
        if (g_token == kTokSemicolon) {
          NextToken();
          return;
        }
        continue;
      case kTokLBrace: ParseBlock(); return;
      case kTokIf: ParseIf(); return;
      case kTokWhile: ParseWhile(); return;
      case kTokDo: ParseDoWhile(); return;
      case kTokFor: ParseFor(); return;
      case kTokSwitch: ParseSwitch(); return;
      case kTokReturn: ParseReturn(); return;
      case kTokGoto: ParseGoto(); return;
      case kTokBreak:
      case kTokContinue: {
        int target = g_token == kTokBreak ? s_break_label : s_continue_label;
        if (target == 0) CompileError(kErrSyntax);  // not inside a loop (or switch)
        GenJump(target);
        NextToken();
        ExpectToken(kTokSemicolon);
        return;
      }
      case kTokStatic:
      case kTokExtern:
      case kTokTypedef: break;
      default:
        if (IsTypeStart(g_token)) break;
        // An identifier alone does not tell a label from an expression; the colon behind it
        // decides.
        if (g_token == kTokIdent && NextCharIs(':')) {
          ParseLabelStatement();
          continue;
        }
        {
          int top = g_node_top;
          int node = ParseExpression();
          GenExpressionTop(node);
          g_node_top = top;
          ExpectToken(kTokSemicolon);
        }
        return;
    }
    // A local declaration.
    g_parse_state = kCtxLocal;
    ParseDeclaration();
    // Must be restored before the next token is read, because ResolveIdentifier picks the local or
    // the global entry by this state.
    g_parse_state = kCtxBody;
    NextToken();
    return;
  }
}

}  // namespace

// A pass that stops on an error leaves these as they were. A leftover pending return, for one,
// would emit a jump at the first statement of the next pass.
void ResetStatements() {
  g_function_number = 0;
  g_return_type = kTypeInt;
  s_return_label = 0;
  s_pending_return = 0;
  s_break_label = 0;
  s_continue_label = 0;
  s_switch_register = 0;
  s_switch_next_test = 0;
  s_switch_default = 0;
  s_in_switch = 0;
  s_switch_groups = 0;
}

// Compiles one function from its parameters to the epilogue, leaving the current token on the
// closing brace. Enter and leave carry the same frame size, which is known only after the body has
// been parsed.
void ParseFunction(int symbol, int type) {
  if (symbol < 0) CompileError(kErrDeclaration);
  // Kept before any parameter declarations are parsed, so the export test below sees the storage
  // class of the function itself.
  int storage = g_storage_class;
  DeclareFunction(symbol, type);
  if (g_token == kTokSemicolon) return;  // a prototype with parameters
  Symbol& s = g_symbols[symbol];
  DefineLabel(s.data);
  if (storage == kTokExtern && g_compile_program != nullptr) {
    // A return type that is not arithmetic, such as a pointer, is exported as int.
    int ret = IsArithmeticType(s.type) ? s.type : kTypeInt;
    // The address is the current code size, so this has to come before the enter instruction is
    // emitted.
    RegisterExport(s.name, ret, g_program_base + static_cast<uint32_t>(g_compile_code_size));
  }
  s_return_label = NewLabel();
  g_return_type = s.type;
  g_param_offset = 0;
  g_parse_state = kCtxOldParams;
  while (g_token != kTokLBrace) {
    ParseDeclaration();
    NextToken();
  }
  g_function_number++;
  g_alloc_offset = 0;
  g_code_reachable = 1;
  NoteFunctionStart(s.name);
  EmitByte(kOpEnter);
  // Remembers where the operand lies; the zero emitted next only holds the space until the frame
  // size is patched in.
  int enter_operand = g_compile_code_size;
  EmitDword(0);
  g_parse_state = kCtxBody;
  s_break_label = s_continue_label = 0;
  s_in_switch = 0;
  NextToken();
  // No flush after the last statement: a final return falls into the epilogue. The closing
  // brace is left for the caller, which reads the next token between declarations.
  while (g_token != kTokRBrace) ParseStatement();
  NoteSourceLine(CurrentSourceLine());  // the epilogue belongs to the closing brace
  // For code that reaches the end without a flushed return. Flushed returns have already moved
  // their result, which is why the label comes after this move.
  MoveResultToRegister(0, true);
  DefineLabel(s_return_label);
  // Whole words, so the stack stays word-aligned below odd-sized locals: builtins read the
  // arguments pushed there as words.
  uint32_t frame = (static_cast<uint32_t>(-g_alloc_offset) + 3) & ~3u;
  // Example: locals taking 5 bytes leave g_alloc_offset at -5, and (5 + 3) & ~3 gives a frame of
  // 8. Without a program buffer there is no operand to patch.
  if (g_compile_program) std::memcpy(g_compile_program + enter_operand, &frame, 4);
  EmitOpDword(kOpLeave, frame);
  EmitByte(kOpRet);
  // A final return was never flushed; left set, it would emit a jump at the start of the next
  // function.
  s_pending_return = 0;
  g_code_reachable = 0;
  g_parse_state = kCtxGlobal;
  NoteFunctionEnd();
}

}  // namespace script_cc
