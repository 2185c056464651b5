// The compiler driver: passes, the error exit, diagnostics and the export table.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/encoding.h"
#include "script/compiler/compiler.h"
#include "script/compiler/compiler_internal.h"
#include "script/vm/opcodes.h"
#include "script/compiler/source_reader.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "core/config.h"
#include "core/report_error.h"
#include "core/shell_hooks.h"

ExportEntry g_export_table[kExportTableSize];
int g_export_count;
int g_compile_code_size;
int g_compile_data_size;
uint8_t* g_compile_extern_block;
int g_compile_extern_block_size;

namespace script_cc {

int g_nesting;

#include "script/compiler/error_texts.inc"

namespace {

constexpr int kErrorTextSize = 8192;

struct CompileExit {
  int value;
};

std::string s_script_dir_copy;
std::string s_last_errors;
char* s_errors;  // collected diagnostics, null when [General] Error is 0
int s_errors_length;
// Name buffer and expansion area, zero at the start of each compile. calloc hands out memory that is
// fresh from the system without clearing it again, which a zero-filled vector would do.
struct FreeWork {
  void operator()(char* p) const { std::free(p); }
};
std::unique_ptr<char[], FreeWork> s_work;
std::vector<std::string> s_utf8_sources;  // sources of this pass that look like UTF-8
// Where each function symbol without a body was first named in this pass; the stderr notes that
// follow the diagnostics (a function that stayed without a body, why a source did not open).
std::unordered_map<int, std::string> s_function_uses;  // symbol -> FILE(LINE), Shift_JIS
std::vector<std::string> s_notes;
std::unordered_map<int, std::string> s_trap_params;  // symbol -> parameter kinds of its #trap
// What the last measuring pass wrote on stderr, and for which script: the emitting pass that
// follows it reads the same text and would say the same again.
std::string s_measured_path;
std::string s_measured_report;

// Program blocks kept alive for the export table, and the exports of the running pass, which
// enter the table only when the pass succeeds.
std::vector<VmAddr> s_pinned_blocks;
struct PendingExport {
  std::string name;
  int type;
  VmAddr address;
};
std::vector<PendingExport> s_pending_exports;

void AppendText(const char* text, size_t n) {
  if (s_errors == nullptr) return;
  size_t room = static_cast<size_t>(kErrorTextSize - 1 - s_errors_length);
  if (n > room) n = room;
  std::memcpy(s_errors + s_errors_length, text, n);
  s_errors_length += static_cast<int>(n);
  s_errors[s_errors_length] = 0;
}

const struct {
  const char* name;
  int token;
} kKeywords[] = {
    {"int", kTokInt},         {"void", kTokInt},          {"char", kTokChar},
    {"short", kTokShort},     {"long", kTokLong},         {"float", kTokFloat},
    {"signed", kTokSigned},   {"unsigned", kTokUnsigned}, {"struct", kTokStruct},
    {"union", kTokUnion},     {"static", kTokStatic},     {"extern", kTokExtern},
    {"typedef", kTokTypedef}, {"sizeof", kTokSizeof},     {"goto", kTokGoto},
    {"return", kTokReturn},   {"break", kTokBreak},       {"continue", kTokContinue},
    {"if", kTokIf},           {"else", kTokElse},         {"for", kTokFor},
    {"do", kTokDo},           {"while", kTokWhile},       {"switch", kTokSwitch},
    {"case", kTokCase},       {"default", kTokDefault},
};

void InitCompiler(const char* path) {
  g_nesting = 0;
  InitScanner();
  s_pending_exports.clear();
  ResetSymbols();
  g_name_buffer = nullptr;
  OpenMainSource(path);
  s_work.reset(static_cast<char*>(std::calloc(kNameBufferSize + kExpansionAreaSize, 1)));
  if (!s_work) throw std::bad_alloc();
  g_name_buffer = s_work.get();
  g_name_cursor = 0;
  ResetDeclarations();
  ResetStatements();
  InitCodeGen();
  for (const auto& k : kKeywords) EnterKeyword(k.name, k.token);
  std::strcpy(g_scratch_name, "main");
  int main_symbol = LookupGlobalName("main", true);
  g_symbols[main_symbol].kind = kSymFunction;
  g_symbols[main_symbol].type = kTypeInt;
  g_symbols[main_symbol].data = NewLabel();
  GenJump(g_symbols[main_symbol].data);
  g_code_reachable = 1;
  StartReading();
}

namespace {

// The message of an undefined function names no place: the note on stderr names the first use.
void NoteUndefinedFunction(int symbol) {
  auto use = s_function_uses.find(symbol);
  if (use == s_function_uses.end()) return;
  s_notes.push_back(use->second + " : " + g_symbols[symbol].name +
                              " is used here, but no function of that name is written: a misspelled "
                              "builtin, or a function declared without its body\n");
}

}  // namespace

int CheckUndefinedSymbols() {
  int result = 1;
  for (int i = 0; i < kGlobalSymbols; i++) {
    Symbol& s = g_symbols[i];
    if (s.kind == kSymFunction && !LabelPlaced(s.data)) {
      int entry = FindExport(s.name);
      if (entry < 0) {
        AppendCompileError(kTextUndefinedFunction, s.name);
        NoteUndefinedFunction(i);
        result = 0;
      } else {
        ResolveLabelChain(s.data, g_export_table[entry].address);
      }
    } else if (s.kind == kSymForwardLabel) {
      AppendCompileError(kTextUndefinedLabel, s.name);
      result = 0;
    }
  }
  return result;
}

int CompileSource(const char* path) {
  int exit_value;
  StartSourcePlaces();
  try {
    InitCompiler(path);
    for (;;) {
      ClearLocalSymbols();
      g_parse_state = kCtxTopLevel;
      do {
        NextToken();
      } while (g_token == kTokSemicolon);
      g_parse_state = kCtxGlobal;
      g_param_offset = 0;
      ParseDeclaration();
    }
  } catch (const CompileExit& e) {
    exit_value = e.value;
  }
  FinishSourcePlaces(exit_value > 0);
  CloseAllSources();
  s_work.reset();
  g_name_buffer = nullptr;
  return exit_value > 0 ? 1 : 0;
}

// Exports of a successful emitting pass enter the table; the block is kept while they are there.
void CommitExports(uint8_t* program) {
  if (s_pending_exports.empty()) return;
  for (const PendingExport& p : s_pending_exports) {
    int entry = FindExport(p.name.c_str());
    if (entry < 0) {
      if (g_export_count >= kExportTableSize) continue;  // checked when registered
      entry = g_export_count++;
      std::memset(g_export_table[entry].name, 0, sizeof g_export_table[entry].name);
      std::memcpy(g_export_table[entry].name, p.name.data(), p.name.size());
    }
    g_export_table[entry].type = p.type;
    g_export_table[entry].address = p.address;
  }
  s_pending_exports.clear();
  VmAddr block = VmAddrOf(program);
  if (RetainProgramBlock(block) > 0) s_pinned_blocks.push_back(block);
}

}  // namespace

const std::string& GetCompileScriptDir() {
  s_script_dir_copy.assign(g_script_dir, strnlen(g_script_dir, sizeof g_script_dir));
  return s_script_dir_copy;
}

void AppendCompileError(const char* format, ...) {
  if (s_errors == nullptr) return;
  char text[1025];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  AppendText(text, std::strlen(text));
}

[[noreturn]] void CompileErrorAlways(int code) {
  AppendCompileError("%s(%d) : %s%s\n", CurrentSourcePath(), CurrentSourceLine(), kCompileErrorTexts[code],
                     kTextPeriod);
  std::string echo = EchoLine();
  if (echo.size() > 1024) echo.resize(1024);
  AppendText(echo.data(), echo.size());
  throw CompileExit{-1};
}

[[noreturn]] void CompileError(int code) {
  if (code == kErrEof && g_parse_state == kCtxTopLevel) throw CompileExit{CheckUndefinedSymbols() ? 1 : -1};
  CompileErrorAlways(code);
}

void RegisterExport(const char* name, int type, VmAddr address) {
  if (FindExport(name) < 0) {
    size_t pending_new = 0;
    for (const PendingExport& p : s_pending_exports)
      if (FindExport(p.name.c_str()) < 0 && p.name != name) pending_new++;
    if (std::strlen(name) > 31 || g_export_count + static_cast<int>(pending_new) >= kExportTableSize)
      CompileError(kErrDeclaration);
  }
  for (PendingExport& p : s_pending_exports) {
    if (p.name == name) {
      p.type = type;
      p.address = address;
      return;
    }
  }
  s_pending_exports.push_back(PendingExport{name, type, address});
}

int FindExport(const char* name) {
  for (int i = 0; i < g_export_count; i++)
    if (std::strcmp(g_export_table[i].name, name) == 0) return i;
  return -1;
}

void ExpectToken(int code) {
  if (g_token == code) {
    NextToken();
    return;
  }
  const char* text;
  switch (code) {
    case kTokLParen: text = "'('"; break;
    case kTokRParen: text = "')'"; break;
    case kTokRBracket: text = "']'"; break;
    case kTokSemicolon: text = "';'"; break;
    case kTokColon: text = "':'"; break;
    case kTokWhile: text = "'while'"; break;
    default: text = kTextIdentifier; break;
  }
  AppendCompileError(kTextMissingFormat, CurrentSourcePath(), CurrentSourceLine(), text);
}

void NoteFunctionUse(int symbol, const char* path, int line) {
  if (s_function_uses.count(symbol)) return;
  s_function_uses.emplace(symbol, std::string(path ? path : "") + "(" + std::to_string(line) + ")");
}

void RememberTrapParameterKinds(int symbol, const std::string& kinds) { s_trap_params[symbol] = kinds; }

const std::string* TrapParameterKinds(int symbol) {
  auto it = s_trap_params.find(symbol);
  return it == s_trap_params.end() ? nullptr : &it->second;
}

void NoteArgumentBits(int symbol, int argument, bool float_wanted) {
  const char* name = g_symbols[symbol].name;
  std::string place = std::string(CurrentSourcePath()) + "(" + std::to_string(CurrentSourceLine()) + ") : ";
  if (float_wanted)
    s_notes.push_back(place + "argument " + std::to_string(argument) + " of " + name +
                      " is an int where a float is wanted: arguments are not converted, so it passes the "
                      "int's bit pattern, a tiny float (write 200.0 for 200, or (float)n)\n");
  else
    s_notes.push_back(place + "argument " + std::to_string(argument) + " of " + name +
                      " is a float where an int is wanted: arguments are not converted, so it passes the "
                      "float's bit pattern, a huge number (write (int)x)\n");
}

void NoteUnknownName(const char* name, const char* why) {
  s_notes.push_back(std::string(CurrentSourcePath()) + "(" + std::to_string(CurrentSourceLine()) + ") : " + name +
                    " " + why + "\n");
}

void NoteSourceOpenFailure(const std::string& path, const std::string& why) {
  s_notes.push_back(path + "(0) : " + why + "\n");
}

void NoteUtf8Source(const std::string& path) {
  for (const std::string& p : s_utf8_sources)
    if (p == path) return;
  s_utf8_sources.push_back(path);
}

namespace {

// The stderr copy of a pass: a note for each source that looks like UTF-8 (it explains the
// diagnostics that follow), then the diagnostics in UTF-8.
std::string StderrReport(const char* errors, int length) {
  std::string out;
  for (const std::string& sjis : s_utf8_sources) {
    std::string path = SjisToUtf8(sjis);
    out += path +
           " : this file is UTF-8, but scripts are read as Shift_JIS (code page 932); "
           "convert it with: iconv -f UTF-8 -t CP932 " +
           path + " -o NEW.c\n";
  }
  std::string diagnostics = SjisToUtf8(std::string_view(errors, static_cast<size_t>(length)));
  if (!diagnostics.empty() && diagnostics.back() != '\n') diagnostics += '\n';
  for (const std::string& note : s_notes) diagnostics += SjisToUtf8(note);
  return out + diagnostics;
}

}  // namespace

}  // namespace script_cc

using namespace script_cc;

const char* LastCompileErrors() { return s_last_errors.c_str(); }

void SetCompileScriptDir(const char* dir) {
  size_t n = dir ? strnlen(dir, sizeof g_script_dir - 1) : 0;
  if (n) std::memcpy(g_script_dir, dir, n);
  g_script_dir[n] = 0;
}

int CompileScript(const char* path, uint8_t* program, int program_size) {
  char errors[kErrorTextSize];
  s_errors = g_error != 0 ? errors : nullptr;
  s_errors_length = 0;
  errors[0] = 0;
  g_compile_program = program;
  g_compile_program_size = program ? program_size : 0;
  if (program_size < 0) g_compile_program_size = 0;
  g_program_base = program ? VmAddrOf(program) : 0;
  s_utf8_sources.clear();
  s_function_uses.clear();
  s_notes.clear();
  s_trap_params.clear();
  int result = CompileSource(path ? path : "");
  if (result && program) CommitExports(program);
  // Code written from the host side: every thread compares what it has decoded again.
  if (program) NoteCodeWrittenFromHost();
  s_pending_exports.clear();
  s_last_errors.assign(errors, s_errors != nullptr ? static_cast<size_t>(s_errors_length) : 0);
  if (s_errors != nullptr) {
    // The whole text goes to stderr once per compile: an emitting pass that says what its
    // measuring pass said stays quiet there.
    std::string report = StderrReport(errors, s_errors_length);
    std::string key = path ? path : "";
    // The emitting pass reads the same text as its measuring pass, so its report begins with
    // the measuring pass's; only what it adds (an error only it can meet) is new.
    if (program != nullptr && key == s_measured_path &&
        report.compare(0, s_measured_report.size(), s_measured_report) == 0)
      report.erase(0, s_measured_report.size());
    if (!report.empty()) {
      std::fputs(report.c_str(), stderr);
      std::fflush(stderr);
    }
    if (program == nullptr) {
      s_measured_path = key;
      s_measured_report = report;
    } else {
      s_measured_path.clear();
      s_measured_report.clear();
    }
    // The box shows the first 255 bytes; without a display it would only print them again.
    if (s_errors_length > 0 && !ShellBoxOnlyEchoes()) ReportError(1, "%s", errors);
  }
  s_errors = nullptr;
  return result;
}

void ClearExportTable() {
  g_export_count = 0;
  for (VmAddr block : s_pinned_blocks) ReleaseProgramBlock(block);
  s_pinned_blocks.clear();
}
