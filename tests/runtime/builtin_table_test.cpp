// The builtin table, the shipped script headers made from it, the dispatcher and the system
// variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/blit/blit_request.h"
#include "platform/arena.h"
#include "runtime_support.h"
#include "script/vm/builtin_docs.h"
#include "script/vm/builtin_table.h"
#include "script/vm/call_builtin.h"
#include "script/vm/opcodes.h"
#include "script/vm/system_vars.h"
#include "script/vm/vm_state.h"
#include "shell/config.h"

namespace {

// The trap order scripts are bound to, written out independently of the list the table is made
// from.
const char* const kOrder =
    "jump call exit setjmp longjmp thd_begin thd_end thd_suspend thd_resume sleep "
    "ini_seti ini_sets ini_geti ini_gets pal_map pal_load pal_set pal_get pal_sets pal_gets "
    "pal_change getpixel rgbtohsv hsvtorgb gclip ginit galloc gfree gload gsave "
    "gcopy gblit gblita gclear gfill gline gpoly gattach gdetach ggetpal "
    "gsetpal ginfo dload dcopy p3d_tex p3d_init p3d_uninit p3d_load p3d_free p3d_clear "
    "p3d_view p3d_env p3d_light p3d_material p3d_setobj p3d_render sp_flag sp_init sp_setbg sp_getbg "
    "sp_redraw sp_set sp_reset sp_link sp_unlink sp_draw sp_bgorg sp_org sp_sort sp_rect "
    "hit_init hit_set hit_reset hit_check hit_rect hit_point setorg vpage apage update "
    "font_list font_use font_set font_get gtext gtextf drt_init drt_set drt_copy midi_load "
    "midi_free midi_play midi_stop midi_pause midi_replay midi_setvol midi_getvol midi_isplay midi_getpos midi_repeat "
    "snd_load snd_loads snd_free snd_play snd_stop snd_pause snd_replay snd_setvol snd_getvol snd_setpan "
    "snd_getpan snd_setfreq snd_getfreq snd_isplay snd_setloop snd_setpos snd_getpos snd_getlen snd_gettext snd_setmargin "
    "snd_setchorus snd_setcompressor snd_setdistortion snd_setecho snd_setflanger snd_setgargle snd_setparameq "
    "snd_setreverb cd_play cd_stop "
    "cd_pause cd_replay cd_setvol cd_getvol cd_isplay cd_getpos cd_getlen cd_repeat cd_eject media_open "
    "media_close media_play media_stop media_pause media_replay media_isplay media_repeat media_size media_setvol getkey "
    "getjoy getmouse getpoint cur_set cur_clip cur_setpos getcount setcount gettime fps "
    "reg_new reg_free reg_search reg_match match_new match_free match_clear pack_save pack_open pack_close "
    "pack_read pack_seek pack_size fopen fclose fread fwrite fseek ftell fgets "
    "fputs sysfile sysio mload malloc realloc free memcpy memmove memset "
    "memcmp memswap srand rand abs sgn tsin tcos tatan random "
    "fabs sqrt pow log exp floor ceil sin cos tan "
    "asin acos atan ftoa bezier neville linear kf_setkey kf_calc kf_getindex "
    "kf_getkey find_first find_next find_close rc_empty rc_set rc_setwh rc_copy rc_move rc_intersect "
    "rc_union rc_inflate rc_in rc_check strlen strclen strcpy strncpy strcat strcmp "
    "strcmpi strlwr strupr strchr strtok strcspn strspn strstr strpbrk strdup "
    "strndup strtol strtoul strtof sprintf splitpath makepath hash32 dir_getpath dir_getcur "
    "dir_setcur dir_create dir_delete file_copy file_move file_delete file_size file_check file_getattr file_setattr "
    "file_gettime file_settime wallpaper shell exec getsystem setsystem mbox caption freemap "
    "smooth rotate tiled scroll noise slice gradation mosaic monotone blur "
    "fire ef_init ef_free ef_copy ef_info ef_rotate ef_land ef_ball ef_whirl ef_raster "
    "ef_blob ef_water key_init key_get net_open net_close net_send net_recv net_state crc16 "
    "crc32 dll_load dll_unload dll_proc dll_call log_clear log_out";

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

TEST(BuiltinTable, RowsAreInTrapOrder) {
  std::vector<std::string> order = Words(kOrder);
  ASSERT_EQ(order.size(), static_cast<size_t>(kBuiltinCount));
  for (int i = 0; i < kBuiltinCount; i++) EXPECT_EQ(g_builtin_table[i].name, order[i]) << "trap " << i;
  EXPECT_EQ(FindBuiltin("snd_play"), 103);
  EXPECT_EQ(FindBuiltin("log_out"), 316);
  EXPECT_EQ(FindBuiltin("nothing"), -1);
}

TEST(BuiltinTable, YieldFlagsAndVariadicRows) {
  std::set<std::string> no_yield = {"sp_flag", "sp_getbg", "sp_set",  "sp_reset", "sp_link",
                                    "sp_unlink", "sp_bgorg", "sp_org", "sp_rect"};
  for (int i = FindBuiltin("srand"); i <= FindBuiltin("kf_getkey"); i++) no_yield.insert(g_builtin_table[i].name);
  for (int i = FindBuiltin("rc_empty"); i <= FindBuiltin("hash32"); i++) no_yield.insert(g_builtin_table[i].name);
  ASSERT_EQ(no_yield.size(), 72u);
  const std::set<std::string> variadic = {"gtextf", "sprintf", "dll_call", "log_out"};
  int zeros = 0;
  for (const BuiltinEntry& row : g_builtin_table) {
    EXPECT_EQ(row.yield, no_yield.count(row.name) ? 0 : 1) << row.name;
    EXPECT_EQ(row.argc < 0, variadic.count(row.name) == 1) << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    zeros += row.yield == 0;
  }
  EXPECT_EQ(zeros, 72);
}

TEST(BuiltinTable, ArgumentCountsOfSampleRows) {
  struct {
    const char* name;
    int argc;
  } cases[] = {{"exit", 0}, {"thd_begin", 4}, {"ini_gets", 6}, {"sp_set", 7}, {"mosaic", 7},
               {"strlen", 1}, {"sysfile", 3}, {"getsystem", 1}, {"setsystem", 2}, {"dll_call", -1}};
  for (const auto& c : cases) EXPECT_EQ(g_builtin_table[FindBuiltin(c.name)].argc, c.argc) << c.name;
}

TEST(BuiltinTable, LandedHandlersAreRegistered) {
  EXPECT_EQ(g_builtin_table[FindBuiltin("strlen")].handler, &bi_strlen);
  EXPECT_EQ(g_builtin_table[FindBuiltin("log_out")].handler, &bi_log_out);
  EXPECT_EQ(g_builtin_table[FindBuiltin("crc32")].handler, &bi_crc32);
  int available = 0;
  for (const BuiltinEntry& row : g_builtin_table) available += row.handler != &BuiltinNotAvailable;
  EXPECT_GE(available, 140);
}

// Every prototype of the header names as many parameters as its row takes words.
TEST(TrapHeader, PrototypesMatchTheRows) {
  for (int i = 0; i < kBuiltinCount; i++) {
    std::string params = g_builtin_prototypes[i].params;
    int count = params.empty() ? 0 : 1 + static_cast<int>(std::count(params.begin(), params.end(), ','));
    EXPECT_EQ(count, std::max(g_builtin_table[i].argc, 0)) << g_builtin_table[i].name;
  }
  std::string header = MakeTrapHeader();
  EXPECT_NE(header.find("#trap float sqrt(float x);\n"), std::string::npos);
  EXPECT_NE(header.find("#trap char* strcpy(char* dst, char* src);\n"), std::string::npos);
  EXPECT_NE(header.find("#trap int log_out();\n"), std::string::npos);
}

TEST(TrapHeader, ShippedHeaderAndReferenceMatchTheTable) {
  const char* regenerate = "regenerate with build/bin/gentrap scripts/include/builtins.h docs/reference.md";
  EXPECT_EQ(rt::ReadText(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h"), MakeTrapHeader())
      << "scripts/include/builtins.h is stale: " << regenerate;
  EXPECT_EQ(rt::ReadText(std::string(ENGINE_SOURCE_DIR) + "/docs/reference.md"), MakeReference())
      << "docs/reference.md is stale: " << regenerate;
}

// Every builtin has one documentation row, every record adds up to its size, and the header
// reads the same in any encoding.
TEST(TrapHeader, DocumentationCoversEveryBuiltin) {
  std::vector<std::string> problems = CheckBuiltinDocs();
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// The #trap lines stay in table order among the records, constants and comments, each with its
// explanation on the line above.
TEST(TrapHeader, TrapLinesKeepTheTableOrder) {
  std::istringstream in(MakeTrapHeader());
  std::string line, previous;
  int trap = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#trap ", 0) == 0) {
      ASSERT_LT(trap, kBuiltinCount);
      std::string name = std::string(" ") + g_builtin_table[trap].name + "(";
      EXPECT_NE(line.find(name), std::string::npos) << line;
      EXPECT_EQ(previous.rfind("// ", 0), 0u) << line << " has no explanation";
      trap++;
    }
    previous = line;
  }
  EXPECT_EQ(trap, kBuiltinCount);
  std::string reference = MakeReference();
  for (const char* text : {"| 296 | `int ef_land(int effect, int scale, int angle1, int angle2)`",
                           "### SPRITE (144 bytes)", "| 68 | BLITPARAM | `blit` |", "| `BLT_SOURCE_ALPHA` | `7` |",
                           "| General | FileSystem | 1 |", "| 文字列は一行内に記述してください |"})
    EXPECT_NE(reference.find(text), std::string::npos) << text;
}

TEST(TrapHeader, RecordsHaveTheLayoutsTheBuiltinsUse) {
  rt::RunOutcome out = rt::Run("records.c");
  EXPECT_EQ(out.lines, rt::Expected("records.out"));
}

// CallBuiltin on a hand-made frame: a call's return address followed by "add r7, $n".
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::EnsureRuntime();
    ctx_ = NewScriptContext(64, 4096);
    ASSERT_NE(ctx_, nullptr);
    text_ = ArenaAlloc(16);
    str_ = ArenaAlloc(8);
    std::memcpy(VmHost(str_), "abcd", 5);
    saved_debug_ = g_debug_mode;
  }
  void TearDown() override {
    g_debug_mode = saved_debug_;
    g_stop_flag.store(0);
    FreeScriptContext(ctx_);
    ArenaFree(text_);
    ArenaFree(str_);
  }
  // Pushes the words as a script call would, with `pushed` words cleaned up after the call.
  void Frame(const std::vector<uint32_t>& args, int pushed) {
    uint8_t* code = VmHost(text_);
    code[0] = kOpAddImm;
    code[1] = 0x77;
    uint32_t bytes = static_cast<uint32_t>(pushed * 4);
    std::memcpy(code + 2, &bytes, 4);
    uint32_t sp = ctx_->stack + static_cast<uint32_t>(ctx_->stack_size);
    for (size_t i = args.size(); i-- > 0;) VmStore32(sp -= 4, args[i]);
    VmStore32(sp -= 4, pushed > 0 ? text_ : text_ + 6);  // a call without arguments has no add
    ctx_->r[7] = sp;
    ctx_->state = kScriptRunning;
  }
  ScriptContext* ctx_ = nullptr;
  VmAddr text_ = 0, str_ = 0;
  int saved_debug_ = 0;
};

TEST_F(Dispatch, ResultGoesToR0AndTheYieldFlagDecidesTheSlice) {
  g_debug_mode = 1;
  Frame({str_}, 1);
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);  // the slice goes on
  EXPECT_EQ(ctx_->r[0], 4u);
  Frame({0, 0, 0, 0, 0, 0}, 6);
  EXPECT_EQ(CallBuiltin(FindBuiltin("gfill"), ctx_), 1);  // the slice ends
  EXPECT_EQ(ctx_->state, kScriptRunning);
  EXPECT_EQ(g_stop_flag.load(), 0);
}

TEST_F(Dispatch, RefusedCallsAbortAndStop) {
  struct {
    unsigned number;
    int debug;
    int pushed;
  } cases[] = {
      {317, 0, 0},                                        // past the table
      {0x10000u + 317, 0, 0},                             // the number is 16 bits wide
      {static_cast<unsigned>(FindBuiltin("strlen")), 1, 2},  // wrong count in debug mode
      {static_cast<unsigned>(FindBuiltin("exit")), 1, 1},
  };
  for (const auto& c : cases) {
    g_debug_mode = c.debug;
    Frame({str_, 5}, c.pushed);
    ctx_->r[0] = 77;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CallBuiltin(c.number, ctx_), 1) << c.number;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx_->state, kScriptAborted) << c.number;
    EXPECT_EQ(g_stop_flag.load(), 1) << c.number;
    EXPECT_EQ(ctx_->r[0], 77u) << "the handler must not run";
    g_stop_flag.store(0);
  }
}

TEST_F(Dispatch, CountsPassWithoutDebugModeAndForVariadicRows) {
  g_debug_mode = 0;
  Frame({str_, 5}, 2);
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);
  EXPECT_EQ(ctx_->r[0], 4u);
  g_debug_mode = 1;
  Frame({0, 0, 0, 0, 0, 0, 0}, 7);
  CallBuiltin(FindBuiltin("log_out"), ctx_);  // a null format: the handler's own business
  EXPECT_NE(g_builtin_table[FindBuiltin("log_out")].argc, 7);
  Frame({str_}, 1);
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);
  EXPECT_EQ(ctx_->state, kScriptRunning);
}

TEST(SystemVars, EveryVariableReadsAndOnlyTheWritableOnesStore) {
  rt::EnsureRuntime();
  struct {
    const char* name;
    int writable;
  } cases[] = {
      {"fullscreen", 0}, {"width", 0},         {"height", 0},        {"depth", 0},
      {"cpu_clock", 0},  {"cpu_vender", 0},    {"cpu_feature_eax", 0}, {"cpu_feature_ebx", 0},
      {"cpu_feature_ecx", 0}, {"cpu_feature_edx", 0}, {"os_platform", 0}, {"os_major", 0},
      {"os_minor", 0},   {"os_build", 0},      {"global_focus", 1},  {"global_sound", 1},
      {"color_mapping", 1}, {"smoothing", 1},  {"sp_count", 0},
  };
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kSystemVarCount));
  for (int i = 0; i < kSystemVarCount; i++) {
    const auto& c = cases[i];
    EXPECT_EQ(FindSystemVar(c.name), i);
    std::string upper = c.name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FindSystemVar(upper.c_str()), i);
    int before = GetSystemVar(i);
    if (i == 0) continue;  // fullscreen: sends a request (no frame window here)
    EXPECT_EQ(SetSystemVar(i, 12345), c.writable) << c.name;
    if (c.writable) {
      EXPECT_EQ(GetSystemVar(i), 12345) << c.name;
      SetSystemVar(i, before);
    }
  }
  EXPECT_EQ(GetSystemVar(FindSystemVar("os_platform")), 2);
  EXPECT_GT(GetSystemVar(FindSystemVar("os_major")), 0);
  EXPECT_EQ(FindSystemVar(nullptr), -1);
  EXPECT_EQ(FindSystemVar("fullscreen2"), -1);
  // Stored without clamping, and the owner of the value sees it.
  SetSystemVar(FindSystemVar("color_mapping"), -7);
  EXPECT_EQ(g_blit_color_mapping, -7);
  SetSystemVar(FindSystemVar("color_mapping"), 0);
  g_full_screen_state = 1;
  EXPECT_EQ(SetSystemVar(0, 1), 0);  // already in that state: nothing sent
  EXPECT_EQ(GetSystemVar(0), 1);
  g_full_screen_state = 0;
}

}  // namespace
