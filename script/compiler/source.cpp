// Source files, the line preprocessor, macros and the scanner of the script compiler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fast_file.h"
#include "script/compiler/compiler_internal.h"
#include "script/compiler/source_encoding.h"
#include "script/compiler/source_reader.h"

namespace script_cc {

// Scanner results shared with the parser. NextToken writes the token code here and leaves s_ch on
// the first character after the token, so there is always one character of lookahead.
int g_token;
// Meaning depends on the token: the integer for a number, the raw bits of a float when
// g_token_float is set, or the byte length including the NUL for a string. ScanStringLiteral reads
// it back to join literals, so it must survive until the next token.
int g_token_value;
int g_token_float;
char g_scratch_name[4096];
int g_current_symbol;
// While nonzero, a string literal directly after another string token is appended to it in the
// name buffer.
int g_string_concat;
int g_prev_token_string;
const char* g_string_text;

namespace {

constexpr int kMaxSources = 16;
constexpr int kMaxLine = 4094;
constexpr int kMaxMacroDepth = 16;
constexpr int kMaxPathBytes = 259;

struct SourceFile {
  std::string path;
  std::vector<char> text;
  int position = 0;
  int line = 0;
};

// What is needed to go back to the text that used a macro, once the body's NUL is reached. Both
// resume and saved_char are kept because s_read already points past the lookahead character in
// s_ch.
struct MacroLevel {
  const char* resume;
  int saved_char;
  int area_mark;
  int symbol;         // the macro whose parameters were bound, or -1
  size_t param_base;  // first saved parameter body in s_saved_params
};

std::vector<SourceFile> s_sources;
std::vector<std::string> s_include_once;
char s_line[kMaxLine + 8];
const char* s_read = s_line;
int s_ch;
MacroLevel s_levels[kMaxMacroDepth];
int s_depth;
// Outer parameter bodies, kept as a stack in step with s_levels, so a macro used again inside its
// own expansion does not lose the bindings of the outer use.
std::vector<const char*> s_saved_params;
// Parameter symbols of the function-like macros: a macro's data is 1 + the index of its first.
std::vector<int> s_macro_params;
// Off while a #define is being read, so that a continuation line beginning with '#' comes back as
// text.
bool s_directives_enabled;
bool s_in_asm;
int s_comment_depth;
int s_area_cursor;  // offset into the expansion area
// Nonzero while ExpandMacro gathers arguments. EndMacroLevel then leaves the area cursor alone,
// and end of input counts as an error inside an unfinished construct.
int s_collecting_args;
uint8_t s_class[256];

// Bit flags, since one byte can be in several classes: 'a' is both a letter and a hex digit, while
// 'g' is a letter alone.
constexpr uint8_t kBlank = 1, kDigit = 2, kHex = 4, kLetter = 32, kLead = 128;
// Parameter symbols carry this byte in their names, so no source identifier can name them.
constexpr char kParamMark = '\x01';

// The expansion area begins directly behind the kNameBufferSize bytes of stored names, so
// g_name_buffer must be allocated large enough for both.
char* ExpansionArea() { return g_name_buffer + kNameBufferSize; }

bool IsIdentStart(int c) { return (s_class[c & 0xFF] & (kLetter | kLead)) != 0; }
// The parameter mark may continue an identifier but not start one, which lets the scanner read a
// stored parameter name as a single identifier.
bool IsIdentPart(int c) { return (s_class[c & 0xFF] & (kLetter | kLead | kDigit)) != 0 || c == kParamMark; }
bool IsBlank(int c) { return (s_class[c & 0xFF] & kBlank) != 0; }
bool IsDigit(int c) { return (s_class[c & 0xFF] & kDigit) != 0; }
bool IsHexDigit(int c) { return (s_class[c & 0xFF] & kHex) != 0; }
bool IsLead(int c) { return (s_class[c & 0xFF] & kLead) != 0; }

void BuildCharClasses() {
  std::memset(s_class, 0, sizeof s_class);
  for (int c : {' ', '\t', '\n', '\r'}) s_class[c] = kBlank;
  for (int c = '0'; c <= '9'; c++) s_class[c] = kDigit | kHex;
  for (int c = 'a'; c <= 'z'; c++) s_class[c] = 8 | kLetter;
  for (int c = 'A'; c <= 'Z'; c++) s_class[c] = 16 | kLetter;
  for (int c = 'a'; c <= 'f'; c++) s_class[c] |= kHex;
  for (int c = 'A'; c <= 'F'; c++) s_class[c] |= kHex;
  s_class[int{'_'}] = kLetter;
  // Lead bytes of Shift-JIS double-byte characters. Code that walks text must take the following
  // byte along with them, because a trail byte can have the value of an ASCII letter or a
  // backslash.
  for (int c = 0x81; c <= 0x9F; c++) s_class[c] = kLead;
  for (int c = 0xE0; c <= 0xFC; c++) s_class[c] = kLead;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = a[i], y = b[i];
    if (IsLead(x)) {  // a double-byte character compares exactly
      if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
      i++;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// The name is recorded before the file is read, and this holds for the main source too, so a file
// that includes itself or the main source by the same name is skipped.
void OpenSource(const std::string& name) {
  s_include_once.push_back(name);
  SourceFile src;
  src.path = GetCompileScriptDir();
  src.path += name;
  if (src.path.size() > kMaxPathBytes) src.path.resize(kMaxPathBytes);
  s_sources.push_back(std::move(src));
  SourceFile& f = s_sources.back();
  int status = ReadWholeSource(f.path.c_str(), &f.text);
  if (status != 0) {
    // The message names the file alone; the note says why it did not open when the file system
    // can tell, or where includes are looked for when [Script] Load named its folder with '/'
    // ("scripts/main.c" is found, but gives no script folder).
    std::string why = status == kErrOpen ? ExplainFastFileMiss(f.path.c_str()) : std::string();
    const std::string& main_path = s_sources.front().path;
    if (why.empty() && status == kErrOpen && s_sources.size() > 1 && GetCompileScriptDir().empty() &&
        main_path.find('/') != std::string::npos) {
      std::string with_backslash = main_path;
      for (char& c : with_backslash)
        if (c == '/') c = '\\';
      why = "includes are looked for in the script folder, here the executable's folder, not beside " + main_path +
            ": only a '\\' in [Script] Load makes a script folder (" + with_backslash + ")";
    }
    // The note has to be made before the error is raised, since the code below counts on
    // CompileError not returning.
    if (!why.empty()) NoteSourceOpenFailure(f.path, why);
    CompileError(status);
  }
  if (LooksLikeUtf8(f.text.data(), f.text.size())) NoteUtf8Source(f.path);
  // The last line always ends in a line feed.
  if (f.text.empty() || f.text.back() != '\n') f.text.push_back('\n');
}

// Drops an included file once it is used up and goes on in the file that included it, within the
// same call. The outermost source stays on the stack at end of input, so that errors can still
// name its path and line.
bool ReadSourceByte(uint8_t* out) {
  for (;;) {
    SourceFile& f = s_sources.back();
    if (f.position < static_cast<int>(f.text.size())) {
      *out = static_cast<uint8_t>(f.text[f.position++]);
      return true;
    }
    if (s_sources.size() <= 1) return false;
    s_sources.pop_back();
  }
}

void SkipLineBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') p++;
}

// Leaves the innermost macro: first puts back the parameter bodies that its call replaced, then
// the read position and the lookahead character.
void EndMacroLevel() {
  MacroLevel& level = s_levels[--s_depth];
  if (level.symbol >= 0) {
    Symbol& macro = g_symbols[level.symbol];
    for (int i = 0; i < macro.type; i++) {
      int param = s_macro_params[macro.data - 1 + i];
      g_symbols[param].body = s_saved_params[level.param_base + i];
    }
    s_saved_params.resize(level.param_base);
  }
  s_read = level.resume;
  s_ch = level.saved_char;
  // Frees the argument text of the finished call. During argument collection the cursor has moved
  // on past area_mark, and rewinding it would drop characters already gathered.
  if (!s_collecting_args) s_area_cursor = level.area_mark;
}

// Switches reading to body without fetching its first character; the caller does that. param_base
// is taken here, so a call must push its level before it saves parameter bodies.
void PushMacroLevel(const char* body, int symbol, int area_mark) {
  if (s_depth >= kMaxMacroDepth) CompileError(kErrMacroDepth);
  MacroLevel& level = s_levels[s_depth++];
  level.resume = s_read;
  level.saved_char = s_ch;
  level.area_mark = area_mark;
  level.symbol = symbol;
  level.param_base = s_saved_params.size();
  s_read = body;
}

void PreprocessLine();

// Reads a macro definition; the line buffer holds the text after "#define".
void DefineMacro(const char* p) {
  SkipLineBlanks(p);
  if (!IsIdentStart(static_cast<unsigned char>(*p))) CompileError(kErrDirective);
  char name[4096];
  int n = 0;
  while (IsIdentPart(static_cast<unsigned char>(*p)) && *p != kParamMark) {
    bool lead = IsLead(static_cast<unsigned char>(*p));
    if (n < 4000) name[n++] = *p;
    p++;
    if (lead && *p) {
      if (n < 4000) name[n++] = *p;
      p++;
    }
  }
  name[n] = 0;
  int sym = LookupGlobalName(name, true);
  Symbol& macro = g_symbols[sym];
  // A name already in use as something other than a macro cannot be defined. An existing macro is
  // let through to the comparison at the end.
  bool redefining = macro.kind == kSymMacro && !macro.is_param;
  if (macro.kind != kSymUndefined && !redefining) CompileError(kErrDirective);

  std::string body;
  std::vector<std::string> params;
  // The parenthesis must touch the name: "#define A(x) x" takes a parameter, while "#define A (x)"
  // is a plain macro whose text is "(x)".
  bool function_like = *p == '(';
  if (function_like) {
    p++;
    for (;;) {
      SkipLineBlanks(p);
      if (*p == ')' && params.empty()) break;
      if (!IsIdentStart(static_cast<unsigned char>(*p))) CompileError(kErrSyntax);
      std::string param;
      while (IsIdentPart(static_cast<unsigned char>(*p)) && *p != kParamMark) {
        bool lead = IsLead(static_cast<unsigned char>(*p));
        param += *p++;
        if (lead && *p) param += *p++;
      }
      for (const std::string& other : params)
        if (SameNameIgnoringCase(other, param)) CompileError(kErrSyntax);
      params.push_back(param);
      SkipLineBlanks(p);
      if (*p == ',') {
        p++;
        continue;
      }
      if (*p == ')') break;
      CompileError(kErrSyntax);
    }
    p++;
    // Body: parameters replaced by their symbols' names; a backslash before the line end
    // continues it on the next line.
    for (;;) {
      while (*p && *p != '\n') {
        unsigned char c = *p;
        if (c == '\\' && (p[1] == '\n' || p[1] == 0)) break;
        if (c == '"' || c == '\'') {  // literals are copied as they stand
          char quote = *p;
          body += *p++;
          while (*p && *p != '\n' && *p != quote) {
            if (IsLead(static_cast<unsigned char>(*p)) && p[1]) body += *p++;
            else if (*p == '\\' && p[1] && p[1] != '\n') body += *p++;
            body += *p++;
          }
          if (*p == quote) body += *p++;
          continue;
        }
        // A number is copied whole so that letters inside it are not taken for parameters: with a
        // parameter x, the text 0x10 stays as it is.
        if (IsDigit(c)) {
          while (IsIdentPart(static_cast<unsigned char>(*p))) body += *p++;
          continue;
        }
        if (IsIdentStart(c)) {
          std::string ident;
          while (IsIdentPart(static_cast<unsigned char>(*p))) {
            bool lead = IsLead(static_cast<unsigned char>(*p));
            ident += *p++;
            if (lead && *p) ident += *p++;
          }
          int index = -1;
          for (size_t i = 0; i < params.size(); i++)
            if (SameNameIgnoringCase(params[i], ident)) {
              index = static_cast<int>(i);
              break;
            }
          // The parameter's position goes into the stored name. For a macro ADD with parameters a
          // and b, the text a+b is stored as ADD, mark, 0, plus, ADD, mark, 1. Expansion then
          // finds the parameters by ordinary symbol lookup.
          if (index >= 0) {
            body += name;
            body += kParamMark;
            body += std::to_string(index);
          } else {
            body += ident;
          }
          continue;
        }
        if (IsLead(c) && p[1]) body += *p++;
        body += *p++;
      }
      if (*p == '\\') {
        // This overwrites s_line, so p must be set to its start again before the scan goes on.
        PreprocessLine();  // directives are disabled: the next line comes back as text
        p = s_line;
        continue;
      }
      break;
    }
  } else {
    // The one character after the name is dropped (it is the separator as a rule).
    if (*p && *p != '\n') p++;
    while (*p && *p != '\n') body += *p++;
  }
  // The final line feed counts as a blank, so the last token of the text cannot run into what
  // follows the macro's use: with N defined as 5, "N.5" gives 5 and then a dot. It also ends a
  // "//" comment inside the text.
  body += '\n';

  if (redefining) {
    // A redefinition with the same text is harmless, as in C; any other is an error.
    bool same = macro.body != nullptr && body == macro.body && macro.type == static_cast<int>(params.size()) &&
                (macro.data != 0) == function_like;
    if (!same) CompileError(kErrDirective);
    return;
  }
  macro.kind = kSymMacro;
  // For a macro, type is the parameter count. data is 0 for a plain macro and at least 1 for a
  // function-like one, which keeps "F()" with no parameters apart from a plain F.
  macro.type = static_cast<int>(params.size());
  macro.data = 0;
  if (function_like) {
    macro.data = static_cast<int>(s_macro_params.size()) + 1;
    for (size_t i = 0; i < params.size(); i++) {
      // Each parameter becomes a global symbol of its own, and their indexes go into
      // s_macro_params in order, so data and type together give the whole run. A null body means
      // that the parameter is not bound to an argument at the moment.
      std::string pname = std::string(name) + kParamMark + std::to_string(i);
      int ps = LookupGlobalName(pname.c_str(), true);
      if (g_symbols[ps].kind != kSymUndefined) CompileError(kErrSyntax);
      g_symbols[ps].kind = kSymMacro;
      g_symbols[ps].type = 0;
      g_symbols[ps].is_param = 1;
      g_symbols[ps].body = nullptr;
      g_symbols[ps].data = 0;
      s_macro_params.push_back(ps);
    }
  }
  macro.body = StoreName(body.c_str(), static_cast<int>(body.size()));
}

// Moves p past the word on a match and leaves it alone otherwise, so the caller can try one
// directive after another. What follows the word is not examined here.
bool MatchPrefix(const char*& p, const char* word) {
  size_t n = std::strlen(word);
  if (std::strncmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

void DoInclude(const char* p) {
  // The limit counts open files including the main source, so at most 15 includes can be nested.
  if (s_sources.size() >= kMaxSources) CompileError(kErrIncludeDepth);
  SkipLineBlanks(p);
  if (*p != '"') CompileError(kErrIncludeName);
  p++;
  std::string name;
  while (*p != '"') {
    if (*p == 0 || *p == '\n') CompileError(kErrIncludeName);
    if (IsLead(static_cast<unsigned char>(*p)) && p[1] && p[1] != '\n') name += *p++;
    name += *p++;
  }
  // A file is included once per compilation; a repeated include is ignored without an error, and
  // names differing just in ASCII case count as the same file.
  for (const std::string& seen : s_include_once)
    if (SameNameIgnoringCase(seen, name)) return;
  // The including line is counted here: the line counter of an included file takes the
  // increment of the line that follows it.
  s_sources.back().line++;
  OpenSource(name);
}

// Fills s_line with the next line meant for the scanner and points s_read at it. Directives are
// carried out on the way, and lines inside an asm section are passed over. It replaces the buffer,
// so nothing may still need the old line.
void PreprocessLine() {
  for (;;) {
    s_sources.back().line++;
    int n = 0;
    bool stored = false;
    for (;;) {
      uint8_t c;
      if (!ReadSourceByte(&c)) break;
      // Carriage returns are dropped, so files with CR LF and LF line ends read alike.
      if (c == '\r') continue;
      if (c == 0) c = 0x7F;  // a NUL byte would end the line early; make it a bad character
      stored = true;
      s_line[n++] = static_cast<char>(c);
      if (c == '\n') break;
      if (IsLead(c)) {
        uint8_t t;
        if (!ReadSourceByte(&t)) CompileError(kErrEof);
        if (t == 0) t = 0x7F;
        s_line[n++] = static_cast<char>(t);
      }
      // Checked after each character. A pass adds at most two bytes, so n can reach 4096 at most
      // before the error, which fits the 4102-byte buffer.
      if (n > kMaxLine) CompileError(kErrLineLength);
    }
    if (!stored) {
      s_sources.back().line--;  // no line was read: the last line keeps its number
      s_line[0] = 0;
      s_read = s_line;
      // Input that ends inside a block comment, an asm section or a macro's arguments is reported
      // through CompileErrorAlways; a plain end of input goes through CompileError.
      if (s_comment_depth > 0 || s_in_asm || s_collecting_args > 0) CompileErrorAlways(kErrEof);
      CompileError(kErrEof);
    }
    s_line[n] = 0;
    s_read = s_line;
    // Inside a block comment a line starting with '#' is comment text, so this test must come
    // before the directives.
    if (s_comment_depth > 0) return;
    // A directive needs its '#' in the first column; with blanks before it, the line goes to the
    // scanner as ordinary text.
    if (s_line[0] != '#' || !s_directives_enabled) {
      if (s_in_asm) continue;
      return;
    }
    const char* p = s_line + 1;
    if (MatchPrefix(p, "define")) {
      // DefineMacro calls back into this function for continued lines, so directives are switched
      // off around it. The parse state is set to global for the definition and put back
      // afterwards, since a #define may stand in the middle of other code.
      s_directives_enabled = false;
      int saved_state = g_parse_state;
      g_parse_state = kCtxGlobal;
      DefineMacro(p);
      g_parse_state = saved_state;
      s_directives_enabled = true;
      // The definition is used up, and s_line may hold its last continued line. Emptying the
      // buffer makes NextCharRaw ask for a new line.
      s_line[0] = 0;
      s_read = s_line;
      if (s_in_asm) continue;
      return;
    }
    if (MatchPrefix(p, "include")) {
      DoInclude(p);
      continue;
    }
    if (MatchPrefix(p, "trap")) {
      if (s_in_asm) continue;
      // Takes the next trap number and leaves it pending; the rest of the line is then scanned as
      // code.
      g_trap_pending = g_trap_counter++;
      s_read = p;
      return;
    }
    if (MatchPrefix(p, "asm")) {
      if (s_in_asm) CompileError(kErrDirective);
      s_in_asm = true;
      continue;
    }
    if (MatchPrefix(p, "endasm")) {
      if (!s_in_asm) CompileError(kErrDirective);
      s_in_asm = false;
      s_read = p;
      return;
    }
    // A '#' followed by a space is ignored as a whole line.
    if (*p == ' ') continue;
    CompileError(kErrDirective);
  }
}

int NextCharRaw();

// "##" inside a macro text followed by a name: splice that macro's text here.
bool TrySplice() {
  const char* p = s_read + 2;
  char name[4096];
  int n = 0;
  while (IsIdentPart(static_cast<unsigned char>(*p))) {
    bool lead = IsLead(static_cast<unsigned char>(*p));
    if (n < kMaxLine) name[n++] = *p;
    p++;
    if (lead && *p) {
      if (n < kMaxLine) name[n++] = *p;
      p++;
    }
  }
  name[n] = 0;
  int sym = LookupGlobalName(name, false);
  if (sym < 0 || g_symbols[sym].kind != kSymMacro) return false;
  Symbol& macro = g_symbols[sym];
  // A function-like macro cannot be spliced, as there is no place for its arguments. A parameter
  // can, provided it is bound.
  if (macro.data != 0 && !macro.is_param) CompileError(kErrDirective);
  if (macro.is_param && macro.body == nullptr) CompileError(kErrUndefined);
  // A second "##" right after the name is swallowed, so in "a##n##b" the text of n joins on both
  // sides.
  if (p[0] == '#' && p[1] == '#') p += 2;
  int saved;
  if (*p) {
    saved = static_cast<unsigned char>(*p);
    p++;
  } else {
    saved = ' ';
  }
  // The character after the splice becomes the saved lookahead, which EndMacroLevel hands out when
  // the spliced text ends. Both variables must be set before the push, because the push saves
  // them.
  s_read = p;
  s_ch = saved;
  PushMacroLevel(macro.body, -1, s_area_cursor);
  return true;
}

// Source of all characters for the scanner. At a NUL it either leaves the current macro level or
// reads a new line; at "##" within macro text it tries a splice. Any call may therefore run
// directives, replace s_line or add to the name buffer.
int NextCharRaw() {
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*s_read);
    if (c == 0) {
      if (s_depth > 0) {
        EndMacroLevel();
        // This character was read before the macro was expanded, so it is delivered now instead of
        // fetching another one.
        return s_ch;
      }
      PreprocessLine();
      continue;
    }
    if (c == '#' && s_depth > 0 && s_read[1] == '#' && IsIdentStart(static_cast<unsigned char>(s_read[2])) &&
        TrySplice())
      continue;
    s_read++;
    s_ch = c;
    return c;
  }
}

inline int NextChar() { return NextCharRaw(); }

// Starts with s_ch on the character to decode and leaves it on the one after. A character that is
// not a backslash is returned unchanged.
int ScanEscape() {
  for (;;) {
    int c = s_ch;
    if (c == '\n') CompileError(kErrStringLine);
    if (c != '\\') {
      NextChar();
      return c;
    }
    c = NextChar();
    if (c == 'x') {
      int v = 0;
      NextChar();
      for (int i = 0; i < 2 && IsHexDigit(s_ch); i++) {
        int d = s_ch <= '9' ? s_ch - '0' : (s_ch | 32) - 'a' + 10;
        v = v * 16 + d;
        NextChar();
      }
      return v;
    }
    // A leading 0 means up to three octal digits, any other digit means decimal. So \0101 gives
    // 65, while \101 gives 101; larger values keep their low byte, as \300 gives 44.
    if (c == '0') {
      int v = 0;
      NextChar();
      for (int i = 0; i < 3 && s_ch >= '0' && s_ch <= '7'; i++) {
        v = v * 8 + (s_ch - '0');
        NextChar();
      }
      return v & 0xFF;
    }
    if (c >= '1' && c <= '9') {
      int v = c - '0';
      NextChar();
      for (int i = 0; i < 2 && IsDigit(s_ch); i++) {
        v = v * 10 + (s_ch - '0');
        NextChar();
      }
      return v & 0xFF;
    }
    if (c == '\n') {  // the literal continues on the next line
      NextChar();
      continue;
    }
    NextChar();
    switch (c) {
      case 'n': return 10;
      case 't': return 9;
      case 'b': return 8;
      case 'r': return 13;
      case 'f': return 12;
      default: return c;
    }
  }
}

void ScanStringLiteral() {
  char* start;
  if (g_prev_token_string && g_string_concat && g_string_text != nullptr) {
    start = const_cast<char*>(g_string_text);
    // Joining traced for "ab" "cd": the first literal took 3 bytes with its NUL. The cursor steps
    // back over that NUL, then c, d and a new NUL follow, so the start is unchanged and the length
    // becomes 5.
    int previous = g_token_value;  // bytes of the previous literal with its NUL
    if (start + previous != g_name_buffer + g_name_cursor) {
      // Something was stored between the two literals (a #define): move the first one up.
      if (g_name_cursor + previous >= kNameBufferSize - 2) CompileError(kErrNameBuffer);
      std::memmove(g_name_buffer + g_name_cursor, start, static_cast<size_t>(previous));
      start = g_name_buffer + g_name_cursor;
      g_name_cursor += previous;
    }
    g_name_cursor--;  // continue the previous literal over its final NUL
  } else {
    start = g_name_buffer + g_name_cursor;
  }
  NextChar();  // past the opening quote
  while (s_ch != '"') {
    // Leaves room for a double-byte character and the final NUL, the most that can be added before
    // the next check.
    if (g_name_cursor >= kNameBufferSize - 2) CompileError(kErrNameBuffer);
    // Both bytes are copied without ScanEscape, because the trail byte may have the value of a
    // backslash.
    if (IsLead(s_ch)) {
      g_name_buffer[g_name_cursor++] = static_cast<char>(s_ch);
      NextChar();
      if (s_ch == '\n' && false) break;
      g_name_buffer[g_name_cursor++] = static_cast<char>(s_ch);
      NextChar();
      continue;
    }
    g_name_buffer[g_name_cursor++] = static_cast<char>(ScanEscape());
  }
  // The NUL goes in before the next character is read: reading it may run a #define, which
  // stores into the name buffer too.
  g_name_buffer[g_name_cursor++] = 0;
  g_string_text = start;
  g_token_value = static_cast<int>(g_name_buffer + g_name_cursor - start);
  NextChar();  // past the closing quote
}

// Comments nest, so each opening mark needs its own closing mark. The depth is set before the next
// character is read, so a line fetched from here on is not searched for directives.
void SkipBlockComment() {
  s_comment_depth = 1;
  NextChar();  // past '*'
  while (s_comment_depth > 0) {
    int c = s_ch;
    if (IsLead(c)) {
      NextChar();
      NextChar();
      continue;
    }
    NextChar();
    if (c == '/' && s_ch == '*') {
      s_comment_depth++;
      NextChar();
    } else if (c == '*' && s_ch == '/') {
      s_comment_depth--;
      if (s_comment_depth == 0) break;
      NextChar();
    }
  }
  NextChar();  // past the closing '/'
}

// Reads hexadecimal, binary, decimal or float notation; there is no sign handling here. Integers
// are gathered unsigned and wrap modulo 2^32.
void ScanNumber() {
  g_token_float = 0;
  uint32_t v = 0;
  if (s_ch == '0') {
    NextChar();
    if (s_ch == 'x' || s_ch == 'X') {
      NextChar();
      while (IsHexDigit(s_ch)) {
        int d = s_ch <= '9' ? s_ch - '0' : (s_ch | 32) - 'a' + 10;
        v = v * 16 + static_cast<uint32_t>(d);
        NextChar();
      }
      g_token_value = static_cast<int>(v);
      return;
    }
    if (s_ch == 'b' || s_ch == 'B') {
      NextChar();
      while (s_ch == '0' || s_ch == '1') {
        v = v * 2 + static_cast<uint32_t>(s_ch - '0');
        NextChar();
      }
      g_token_value = static_cast<int>(v);
      return;
    }
  }
  // Decimal (leading zeros do not make it octal). The text is kept so that a float converts
  // from its digits rather than from a wrapped integer.
  char text[512];
  int n = 0;
  // The leading zero guarantees strtof a digit even when the source's own 0 was consumed above:
  // 0.5 is kept as "0.5" and 12.5 as "012.5".
  text[n++] = '0';
  while (IsDigit(s_ch)) {
    v = v * 10 + static_cast<uint32_t>(s_ch - '0');
    if (n < 400) text[n++] = static_cast<char>(s_ch);
    NextChar();
  }
  bool is_float = false;
  if (s_ch == '.') {
    is_float = true;
    if (n < 400) text[n++] = '.';
    NextChar();
    while (IsDigit(s_ch)) {
      if (n < 480) text[n++] = static_cast<char>(s_ch);
      NextChar();
    }
  }
  if (s_ch == 'f' || s_ch == 'F') {
    is_float = true;
    NextChar();
  }
  text[n] = 0;
  if (is_float) {
    float f = std::strtof(text, nullptr);
    // The bits are copied, not the value: 12.5 gives 0x41480000 in g_token_value. An f suffix
    // alone also makes a float, so 2f is 2.0.
    std::memcpy(&v, &f, 4);
    g_token_float = 1;
  }
  g_token_value = static_cast<int>(v);
}

// Called with s_ch on the first character after the macro's name. It puts the macro's text in
// front of that character and loads the first character of the text, so NextToken can simply scan
// on.
void ExpandMacro(int sym) {
  Symbol& macro = g_symbols[sym];
  if (macro.is_param) {
    if (macro.body == nullptr) CompileError(kErrUndefined);
    PushMacroLevel(macro.body, -1, s_area_cursor);
    NextChar();
    return;
  }
  if (macro.data == 0) {  // object-like
    PushMacroLevel(macro.body, -1, s_area_cursor);
    NextChar();
    return;
  }
  if (s_depth >= kMaxMacroDepth) CompileError(kErrMacroDepth);
  // Function-like: collect the arguments into the expansion area.
  int mark = s_area_cursor;
  while (IsBlank(s_ch)) NextChar();
  // A call without parentheses takes its arguments up to a semicolon. That semicolon is not
  // consumed, so it still ends the statement after the expansion.
  int closer = ';';
  if (s_ch == '(') {
    closer = ')';
    NextChar();
  }
  int count = macro.type;
  // Offsets into the area are kept until all arguments are read; the parameters are bound
  // afterwards.
  std::vector<int> starts(count);
  char* area = ExpansionArea();
  auto put = [&](int c) {
    if (s_area_cursor >= kExpansionAreaSize - 1) CompileError(kErrNameBuffer);
    area[s_area_cursor++] = static_cast<char>(c);
  };
  s_collecting_args++;
  if (count == 0) {
    while (IsBlank(s_ch)) NextChar();
    if (closer == ')') {
      if (s_ch != ')') CompileError(kErrSyntax);
      NextChar();
    }
  }
  for (int i = 0; i < count; i++) {
    bool last = i == count - 1;
    while (IsBlank(s_ch)) NextChar();
    starts[i] = s_area_cursor;
    int depth = 0;
    for (;;) {
      int c = s_ch;
      if (depth == 0 && c == closer) {
        if (!last) CompileError(kErrSyntax);  // fewer arguments than parameters
        break;
      }
      // The last parameter takes any further commas: with two parameters, F(1,2,3) binds "1" and
      // "2,3". A comma within inner parentheses does not separate either, so F((1,2),3) binds
      // "(1,2)" and "3".
      if (depth == 0 && c == ',' && !last) break;
      if (c == '(') depth++;
      if (c == ')') {
        if (depth == 0) CompileError(kErrSyntax);  // ')' closing nothing (';' form)
        depth--;
      }
      // Literals are copied whole, so commas, parentheses and semicolons in them do not end an
      // argument. A backslash takes the next character along, which keeps an escaped quote from
      // closing the literal.
      if (c == '"' || c == '\'') {
        put(c);
        NextChar();
        while (s_ch != c) {
          if (s_ch == '\n') CompileError(kErrStringLine);
          if (IsLead(s_ch) || s_ch == '\\') {
            put(s_ch);
            NextChar();
            if (s_ch == '\n' && s_ch != c) {  // keep a continued line as it stands
              put(s_ch);
              NextChar();
              continue;
            }
          }
          put(s_ch);
          NextChar();
        }
        put(c);
        NextChar();
        continue;
      }
      if (IsLead(c)) {
        put(c);
        NextChar();
      }
      put(s_ch);
      NextChar();
    }
    put(0);
    if (closer == ')' || !last) NextChar();  // the separator or the closing ')'
  }
  s_collecting_args--;
  // The push comes after all arguments are read, so that it saves the position behind the call,
  // and before the loop, so that param_base marks the first body saved there. Binding this late
  // also lets splices in the arguments see the outer bindings.
  PushMacroLevel(macro.body, sym, mark);
  for (int i = 0; i < count; i++) {
    Symbol& param = g_symbols[s_macro_params[macro.data - 1 + i]];
    s_saved_params.push_back(param.body);
    param.body = area + starts[i];
  }
  NextChar();
}

}  // namespace

const char* CurrentSourcePath() { return s_sources.empty() ? "" : s_sources.back().path.c_str(); }
int CurrentSourceLine() { return s_sources.empty() ? 0 : s_sources.back().line; }
int CurrentChar() { return s_ch; }

// Must run before a source is opened: it resets all scanner state and builds the character classes
// that name comparison and scanning rely on. OpenMainSource and then StartReading follow.
void InitScanner() {
  s_sources.clear();
  s_include_once.clear();
  s_line[0] = 0;
  s_read = s_line;
  s_ch = ' ';
  s_depth = 0;
  s_saved_params.clear();
  s_macro_params.clear();
  s_directives_enabled = true;
  s_in_asm = false;
  s_comment_depth = 0;
  s_area_cursor = 0;
  s_collecting_args = 0;
  g_token = 0;
  g_token_value = 0;
  g_token_float = 0;
  g_current_symbol = 0;
  g_string_concat = 0;
  g_prev_token_string = 0;
  g_string_text = nullptr;
  BuildCharClasses();
}

void OpenMainSource(const char* path) { OpenSource(path); }

// Afterwards CurrentSourceLine returns 0 and EchoLine an empty string, as there is no open source
// left.
void CloseAllSources() {
  s_sources.clear();
  s_sources.shrink_to_fit();
  s_include_once.clear();
  s_depth = 0;
  s_saved_params.clear();
}

// Needs an open source, and loads the first line and the first lookahead character that NextToken
// expects.
void StartReading() {
  PreprocessLine();
  NextChar();
}

// Echo of the current line with the marker at the read position.
std::string EchoLine() {
  std::string out;
  if (CurrentSourceLine() == 0) return out;
  // Inside a macro s_read points into the macro's text, not into the line. The outermost level's
  // resume position is then the place in s_line where the expansion began.
  const char* marker = s_depth > 0 ? s_levels[0].resume : s_read;
  long mark = marker - s_line;
  long len = static_cast<long>(std::strlen(s_line));
  if (mark < 0 || mark > len) mark = len;
  static const char kMarker[] = "\x81\xA1";  // the black square
  int column = 0;
  bool marked = false;
  for (long i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(s_line[i]);
    if (c == '\r' || c == '\n') break;
    if (!marked && i >= mark) {
      out += kMarker;
      column += 2;
      marked = true;
    }
    // Both bytes are copied in one step, so the marker cannot land between them.
    if (IsLead(c) && i + 1 < len) {
      out += static_cast<char>(c);
      out += s_line[++i];
      column += 2;
      continue;
    }
    if (c == '\t') {
      // Tabs widen to stops of 4 columns, with the marker counted as 2: a tab after one character
      // gives three spaces.
      do {
        out += ' ';
        column++;
      } while (column % 4 != 0);
      continue;
    }
    out += static_cast<char>(c);
    column++;
  }
  if (!marked) out += kMarker;
  return out;
}

// Looks ahead without taking the character, but the blanks before it are consumed, which may read
// further lines.
bool NextCharIs(int c) {
  while (IsBlank(s_ch)) NextChar();
  return s_ch == c;
}

int NextToken() {
  // Taken before g_token is overwritten. Comments and macro names between two tokens do not change
  // it, so literals separated by them still count as adjacent.
  int was_string = g_token == kTokString;
  for (;;) {
    while (IsBlank(s_ch)) NextChar();
    int c = s_ch;
    if (IsIdentStart(c)) {
      int n = 0;
      while (IsIdentPart(s_ch)) {
        bool lead = IsLead(s_ch);
        if (n < kMaxLine) g_scratch_name[n++] = static_cast<char>(s_ch);
        NextChar();
        if (lead) {
          if (n < kMaxLine) g_scratch_name[n++] = static_cast<char>(s_ch);
          NextChar();
        }
      }
      g_scratch_name[n] = 0;
      int sym = LookupGlobalName(g_scratch_name, false);
      if (sym >= 0) {
        Symbol& s = g_symbols[sym];
        if (s.kind == kSymKeyword) {
          g_prev_token_string = was_string;
          return g_token = s.data;
        }
        if (s.kind == kSymMacro) {
          // The macro yields no token itself; scanning goes on with the first character of its
          // text, which may again name a macro.
          ExpandMacro(sym);
          continue;
        }
      }
      // With a suffix of 3, the name foo becomes foo_3. This comes after the lookup above, so
      // keywords and macros are matched by their plain names.
      if (g_member_suffix != 0) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%d", g_member_suffix);
        size_t len = std::strlen(g_scratch_name);
        if (len + std::strlen(suffix) < sizeof g_scratch_name) std::strcat(g_scratch_name, suffix);
      }
      g_current_symbol = ResolveIdentifier();
      g_prev_token_string = was_string;
      return g_token = kTokIdent;
    }
    if (IsDigit(c)) {
      ScanNumber();
      g_prev_token_string = was_string;
      return g_token = kTokNumber;
    }
    g_prev_token_string = was_string;
    switch (c) {
      case '\'': {
        NextChar();
        int v;
        if (IsLead(s_ch)) {
          // A double-byte character gives a 16-bit value with the lead byte on top: bytes 0x82
          // 0xA0 give 0x82A0.
          v = s_ch * 256;
          NextChar();
          v += s_ch;
          NextChar();
        } else {
          v = ScanEscape() & 0xFF;
        }
        if (s_ch != '\'') CompileError(kErrQuote);
        NextChar();
        g_token_value = v;
        g_token_float = 0;
        return g_token = kTokNumber;
      }
      case '"': ScanStringLiteral(); return g_token = kTokString;
      case '/':
        NextChar();
        if (s_ch == '*') {
          SkipBlockComment();
          continue;
        }
        if (s_ch == '/') {
          // Stops on the line feed without taking it; the loop then skips it as a blank.
          // Double-byte characters are passed over in pairs.
          while (s_ch != '\n') {
            if (IsLead(s_ch)) NextChar();
            NextChar();
          }
          continue;
        }
        if (s_ch == '=') {
          NextChar();
          return g_token = kTokDivAssign;
        }
        return g_token = kTokSlash;
      default: break;
    }
    // Punctuators, longest match.
    struct Punct {
      // A zero in second or third means that the punctuator is shorter. '/' has no row because it
      // may open a comment and is handled above.
      char first;
      char second;
      char third;
      int code;
    };
    static const Punct kPuncts[] = {
        {'<', '<', '=', kTokShlAssign},
        {'>', '>', '=', kTokShrAssign},
        {'!', '=', 0, kTokNe},
        {'%', '=', 0, kTokModAssign},
        {'&', '&', 0, kTokAndAnd},
        {'&', '=', 0, kTokAndAssign},
        {'*', '=', 0, kTokMulAssign},
        {'+', '+', 0, kTokInc},
        {'+', '=', 0, kTokAddAssign},
        {'-', '-', 0, kTokDec},
        {'-', '>', 0, kTokArrow},
        {'-', '=', 0, kTokSubAssign},
        {'<', '=', 0, kTokLe},
        {'<', '<', 0, kTokShl},
        {'>', '=', 0, kTokGe},
        {'>', '>', 0, kTokShr},
        {'=', '=', 0, kTokEq},
        {'^', '=', 0, kTokXorAssign},
        {'|', '|', 0, kTokOrOr},
        {'|', '=', 0, kTokOrAssign},
        {'!', 0, 0, kTokNot},
        {'%', 0, 0, kTokPercent},
        {'&', 0, 0, kTokAmp},
        {'*', 0, 0, kTokStar},
        {'+', 0, 0, kTokPlus},
        {'-', 0, 0, kTokMinus},
        {'<', 0, 0, kTokLt},
        {'>', 0, 0, kTokGt},
        {'=', 0, 0, kTokAssign},
        {'^', 0, 0, kTokXor},
        {'|', 0, 0, kTokOr},
        {'(', 0, 0, kTokLParen},
        {')', 0, 0, kTokRParen},
        {',', 0, 0, kTokComma},
        {'.', 0, 0, kTokDot},
        {':', 0, 0, kTokColon},
        {';', 0, 0, kTokSemicolon},
        {'?', 0, 0, kTokQuestion},
        {'[', 0, 0, kTokLBracket},
        {']', 0, 0, kTokRBracket},
        {'{', 0, 0, kTokLBrace},
        {'}', 0, 0, kTokRBrace},
        {'~', 0, 0, kTokTilde},
    };
    bool known = false;
    // The character is checked before anything more is read, so an unknown one raises the error
    // with the read position still next to it.
    for (const Punct& p : kPuncts)
      if (p.first == c) {
        known = true;
        break;
      }
    if (!known) CompileError(kErrSyntax);
    NextChar();
    int second = s_ch;
    // Three-character forms first (only "<<=" and ">>=").
    if ((c == '<' || c == '>') && second == c) {
      NextChar();
      if (s_ch == '=') {
        NextChar();
        return g_token = c == '<' ? kTokShlAssign : kTokShrAssign;
      }
      return g_token = c == '<' ? kTokShl : kTokShr;
    }
    // Two-character forms come before single ones, so "+++" splits into "++" and "+". When no pair
    // fits, the second character stays in s_ch for the next token.
    for (const Punct& p : kPuncts) {
      if (p.first == c && p.second != 0 && p.third == 0 && p.second == second) {
        NextChar();
        return g_token = p.code;
      }
    }
    for (const Punct& p : kPuncts)
      if (p.first == c && p.second == 0) return g_token = p.code;
    CompileError(kErrSyntax);
  }
}

}  // namespace script_cc
