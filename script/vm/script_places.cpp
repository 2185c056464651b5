// The place of a run-time error, looked up only when an error is reported.
#include "script/vm/script_places.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/encoding.h"
#include "platform/window.h"
#include "core/config.h"
#include "core/report_error.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

void (*g_error_place_sink)(const char* sjis_line) = nullptr;

namespace {

std::mutex g_places_lock;
// By program block address; a block's code starts at its address.
std::map<VmAddr, std::shared_ptr<const SourcePlaceTable>>& Places() {
  static std::map<VmAddr, std::shared_ptr<const SourcePlaceTable>> places;
  return places;
}

bool FindPlaceAt(VmAddr address, SourcePlace* out) {
  std::lock_guard<std::mutex> lock(g_places_lock);
  auto it = Places().upper_bound(address);
  if (it == Places().begin()) return false;
  --it;
  return FindSourcePlace(*it->second, address - it->first, out);
}

}  // namespace

bool FindSourcePlace(const SourcePlaceTable& table, uint32_t offset, SourcePlace* out) {
  if (offset >= table.code_size) return false;
  auto it = std::upper_bound(table.entries.begin(), table.entries.end(), offset,
                             [](uint32_t o, const SourcePlaceTable::Entry& e) { return o < e.offset; });
  if (it == table.entries.begin()) return false;
  --it;
  out->file = it->file < table.files.size() ? table.files[it->file] : std::string();
  out->line = it->line;
  out->function = it->function < table.functions.size() ? table.functions[it->function] : std::string();
  return true;
}

void AttachScriptPlaces(VmAddr program, std::shared_ptr<const SourcePlaceTable> table) {
  if (!program || !table) return;
  std::lock_guard<std::mutex> lock(g_places_lock);
  Places()[program] = std::move(table);
}

void DropScriptPlaces(VmAddr program) {
  std::lock_guard<std::mutex> lock(g_places_lock);
  Places().erase(program);
}

namespace {

// An ip outside every script's code came there through a call of a function pointer holding a
// wrong address: the call pushed its return address, so the word on top of the stack follows a
// register call that has a place. (A return or a thread's start leaves no such word.)
bool FindStrayCallPlace(const ScriptContext* ctx, SourcePlace* out) {
  uint32_t ret = 0;
  uint8_t opcode = 0;
  const uint32_t len = static_cast<uint32_t>(VmInstructionLength(kOpCallReg));
  if (!VmLoad32(ctx->r[7], &ret) || ret < len || !VmLoad8(ret - len, &opcode) || opcode != kOpCallReg) return false;
  return FindPlaceAt(ret - len, out) && out->line != 0;
}

}  // namespace

bool FindContextPlace(const ScriptContext* ctx, SourcePlace* out) {
  if (!ctx) return false;
  if (!FindPlaceAt(ctx->ip, out)) return FindStrayCallPlace(ctx, out);
  if (out->line != 0) return true;
  // A builtin's stub: the place is the call, whose return address is on top of the stack.
  uint32_t ret = 0;
  if (!VmLoad32(ctx->r[7], &ret) || ret == 0) return false;
  return FindPlaceAt(ret - 1, out) && out->line != 0;
}

std::string DescribeScriptPlace(const ScriptContext* ctx, const char* sjis_text) {
  SourcePlace place;
  if (!FindContextPlace(ctx, &place)) return std::string();
  std::string text = place.file + "(" + std::to_string(place.line) + ") : ";
  if (!place.function.empty()) text += place.function + "() : ";
  return text + (sjis_text ? sjis_text : "");
}

namespace {
// The text whose place this thread has just reported: the box that follows it is not placed twice.
thread_local std::string t_placed_text;
}  // namespace

namespace {
// The places of the thd_begin calls that were given an address outside the code, by that address.
std::map<VmAddr, std::string> g_stray_starts;
}  // namespace

void NoteThreadStart(const ScriptContext* caller, VmAddr function) {
  SourcePlace place;
  if (FindPlaceAt(function, &place)) return;
  std::string where = DescribeScriptPlace(caller, "");
  std::lock_guard<std::mutex> lock(g_places_lock);
  g_stray_starts[function] = std::move(where);
}

std::string DescribeStrayJump(const ScriptContext* ctx, std::string* place) {
  SourcePlace found;
  if (!ctx || FindPlaceAt(ctx->ip, &found)) return std::string();
  {
    // Only a context that runs a compiled script has left its code.
    std::lock_guard<std::mutex> lock(g_places_lock);
    if (!Places().count(ctx->program)) return std::string();
  }
  uint32_t top = 0, below = 0;
  char text[200];
  // A thread's first instruction: its stack holds the argument and the end mark, nothing else.
  if (ctx->r[7] == ctx->stack + static_cast<uint32_t>(ctx->stack_size) - 8 && VmLoad32(ctx->r[7], &top) &&
      top == 0xFFFFFFFFu) {
    std::snprintf(text, sizeof text, "the function thd_begin was given is at address 0x%X, outside the script's code",
                  ctx->ip);
    std::lock_guard<std::mutex> lock(g_places_lock);
    auto it = g_stray_starts.find(ctx->ip);
    if (place && it != g_stray_starts.end()) *place = it->second;
  } else if (ctx->r[7] >= 4 && VmLoad32(ctx->r[7] - 4, &below) && below == ctx->ip) {
    std::snprintf(text, sizeof text,
                  "a return went to address 0x%X, outside the script's code: a function's return address on "
                  "the stack was overwritten, as by a local array written past its end",
                  ctx->ip);
  } else {
    std::snprintf(text, sizeof text, "the script's code was left for address 0x%X, outside it", ctx->ip);
  }
  return text;
}

void ReportScriptPlace(const ScriptContext* ctx, const char* sjis_text, bool note_stray_jump) {
  t_placed_text = sjis_text ? sjis_text : "";
  std::string line = DescribeScriptPlace(ctx, sjis_text);
  // Without a place, what is known of the jump out of the code still says where to look.
  if (line.empty()) {
    std::string place;
    const std::string stray = note_stray_jump ? DescribeStrayJump(ctx, &place) : std::string();
    if (stray.empty()) return;
    line = place + (sjis_text ? sjis_text : "") + " (" + stray + ")";
  }
  std::string utf8 = SjisToUtf8(line) + "\n";
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
  if (g_debug_mode && g_error_place_sink) g_error_place_sink(line.c_str());
}

void ReportBuiltinBoxPlace(const char* sjis_text) {
  std::string text = sjis_text ? sjis_text : "";
  const bool placed = text == t_placed_text;
  t_placed_text.clear();
  // Only a box raised inside a builtin has a calling line: on its script thread, or on the UI
  // thread while it serves the builtin's request.
  const ScriptContext* ctx = g_current_context;
  if (!ctx) ctx = static_cast<const ScriptContext*>(RequestOrigin());
  if (placed || !ctx) return;
  // The place is one line: a box of several lines is joined.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string note = CurrentErrorNote();
  if (!note.empty()) text += " (" + note + ")";
  ReportScriptPlace(ctx, text.c_str());
  t_placed_text.clear();
}

void* CurrentScriptOfThread() { return g_current_context; }
