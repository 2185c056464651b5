// Regular expressions (Shift_JIS, Ruby syntax, no options). Regex objects stay in host memory
// behind handles; a match region is a record in script memory with the layout scripts read
// (allocated, num_regs, beg, end, history as 32-bit words; beg and end point to int arrays),
// mirrored from the library's region after every search.
#include <oniguruma.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

struct ScriptRegion {
  int32_t allocated;
  int32_t num_regs;
  VmAddr beg;
  VmAddr end;
  VmAddr history_root;
};
static_assert(sizeof(ScriptRegion) == 20);

struct FreeRegex {
  void operator()(regex_t* r) const { onig_free(r); }
};

HandleTable<regex_t, FreeRegex> g_regexes;
std::mutex g_region_lock;
// The arrays are remembered here, not read back from the record: scripts can overwrite it.
struct RegionEntry {
  OnigRegion* region;
  VmAddr beg = 0, end = 0;
  int32_t capacity = 0;
};
std::map<VmAddr, RegionEntry> g_regions;  // script record -> library region

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[1] = {ONIG_ENCODING_SJIS};
    onig_initialize(encodings, 1);
  });
}

OnigRegion* FindRegion(VmAddr record) {
  std::lock_guard<std::mutex> lock(g_region_lock);
  auto it = g_regions.find(record);
  return it == g_regions.end() ? nullptr : it->second.region;
}

// Copies the library's region into the script record, growing its arrays as needed.
void Mirror(VmAddr record, const OnigRegion* region) {
  std::lock_guard<std::mutex> lock(g_region_lock);
  auto it = g_regions.find(record);
  if (it == g_regions.end()) return;
  RegionEntry& e = it->second;
  int32_t n = region->num_regs;
  if (n > e.capacity) {
    int32_t cap = std::max(n, 10);
    VmAddr beg = ArenaAlloc(cap * 4), end = ArenaAlloc(cap * 4);
    if (!beg || !end) {
      ArenaFree(beg);
      ArenaFree(end);
      return;
    }
    ArenaFree(e.beg);
    ArenaFree(e.end);
    e.beg = beg;
    e.end = end;
    e.capacity = cap;
  }
  ScriptRegion r{e.capacity, n, e.beg, e.end, 0};
  if (n > 0) {
    VmWrite(r.beg, region->beg, n * 4);
    VmWrite(r.end, region->end, n * 4);
  }
  VmWrite(record, &r, sizeof r);
}

// Resolves the subject string, its length and the region of a search or match; false for a
// handle or region that is not live (the error code goes to *code) or a bad address (fault).
struct Call {
  regex_t* regex;
  const UChar* str;
  uint32_t len;
  OnigRegion* region;
  VmAddr record;
};

bool Resolve(int32_t* args, int region_index, Call* c, int32_t* result) {
  c->regex = g_regexes.Get(args[0]);
  c->record = ArgA(args, region_index);
  c->region = c->record ? FindRegion(c->record) : nullptr;
  if (!c->regex || (c->record && !c->region)) {
    *result = ONIGERR_INVALID_ARGUMENT;
    return false;
  }
  c->len = static_cast<uint32_t>(args[2]);
  c->str = reinterpret_cast<const UChar*>(Mem(ArgA(args, 1), c->len));
  if (!c->str || !args[1]) {
    *result = Fault();
    return false;
  }
  return true;
}

}  // namespace

int32_t bi_reg_new(int32_t* args) {
  uint32_t n;
  const char* pattern = Str(ArgA(args, 0), &n);
  if (!pattern) return args[0] ? Fault() : 0;
  InitOnce();
  regex_t* regex = nullptr;
  OnigErrorInfo info;
  const UChar* p = reinterpret_cast<const UChar*>(pattern);
  if (onig_new(&regex, p, p + n, ONIG_OPTION_NONE, ONIG_ENCODING_SJIS, ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL)
    return 0;
  return g_regexes.Add(regex);
}

int32_t bi_reg_free(int32_t* args) {
  regex_t* regex = g_regexes.Remove(args[0]);
  if (regex) onig_free(regex);
  return 1;
}

int32_t bi_reg_search(int32_t* args) {
  Call c;
  int32_t result;
  if (!Resolve(args, 5, &c, &result)) return result;
  uint32_t start = std::min(static_cast<uint32_t>(args[3]), c.len);
  uint32_t range = std::min(static_cast<uint32_t>(args[4]), c.len);
  int r = onig_search(c.regex, c.str, c.str + c.len, c.str + start, c.str + range, c.region, ONIG_OPTION_NONE);
  if (c.region) Mirror(c.record, c.region);
  return r;
}

int32_t bi_reg_match(int32_t* args) {
  Call c;
  int32_t result;
  if (!Resolve(args, 4, &c, &result)) return result;
  uint32_t at = std::min(static_cast<uint32_t>(args[3]), c.len);
  int r = onig_match(c.regex, c.str, c.str + c.len, c.str + at, c.region, ONIG_OPTION_NONE);
  if (c.region) Mirror(c.record, c.region);
  return r;
}

int32_t bi_match_new(int32_t*) {
  InitOnce();
  OnigRegion* region = onig_region_new();
  VmAddr record = ArenaAlloc(sizeof(ScriptRegion));
  if (!region || !record) {
    if (region) onig_region_free(region, 1);
    ArenaFree(record);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_region_lock);
  g_regions[record] = RegionEntry{region};
  return static_cast<int32_t>(record);
}

int32_t bi_match_free(int32_t* args) {
  VmAddr record = ArgA(args, 0);
  RegionEntry e;
  {
    std::lock_guard<std::mutex> lock(g_region_lock);
    auto it = g_regions.find(record);
    if (it == g_regions.end()) return record ? 0 : 1;  // not a live region: refused
    e = it->second;
    g_regions.erase(it);
  }
  onig_region_free(e.region, 1);
  ArenaFree(e.beg);
  ArenaFree(e.end);
  ArenaFree(record);
  return 1;
}

int32_t bi_match_clear(int32_t* args) {
  VmAddr record = ArgA(args, 0);
  OnigRegion* region = record ? FindRegion(record) : nullptr;
  if (!region) return 0;
  onig_region_clear(region);
  Mirror(record, region);
  return 1;
}

int RegexEnd() {
  g_regexes.RemoveAll(FreeRegex());
  std::map<VmAddr, RegionEntry> regions;
  {
    std::lock_guard<std::mutex> lock(g_region_lock);
    regions.swap(g_regions);
  }
  for (auto& [record, e] : regions) {
    onig_region_free(e.region, 1);
    ArenaFree(e.beg);
    ArenaFree(e.end);
    ArenaFree(record);
  }
  return 1;
}
