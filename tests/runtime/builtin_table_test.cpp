// The builtin table, the shipped script headers made from it, the dispatcher and the system
// variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/blit/blit_request.h"
#include "script/builtins/builtins_graphics.h"
#include "script/builtins/builtins_media.h"
#include "script/builtins/builtins_input.h"
#include "script/builtins/builtins_filter.h"
#include "script/builtins/builtins_p3d.h"
#include "script/builtins/builtins_sprite.h"
#include "script/builtins/builtins_net.h"
#include "platform/arena.h"
#include "runtime_support.h"
#include "script/builtins/builtin_docs.h"
#include "script/builtins/builtin_table.h"
#include "script/builtins/builtins.h"
#include "script/vm/call_builtin.h"
#include "script/vm/opcodes.h"
#include "shell/runtime.h"
#include "script/vm/script_thread.h"
#include "script/builtins/system_vars.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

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
    "snd_getpan snd_setfreq snd_getfreq snd_isplay snd_setloop snd_setpos snd_getpos snd_getlen snd_gettext "
    "snd_setmargin "
    "snd_setchorus snd_setcompressor snd_setdistortion snd_setecho snd_setflanger snd_setgargle snd_setparameq "
    "snd_setreverb cd_play cd_stop "
    "cd_pause cd_replay cd_setvol cd_getvol cd_isplay cd_getpos cd_getlen cd_repeat cd_eject media_open "
    "media_close media_play media_stop media_pause media_replay media_isplay media_repeat media_size media_setvol "
    "getkey "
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

// Splits on whitespace with stream extraction, so runs of spaces count as one break and an empty
// text gives an empty vector. The adjacent string literals of kOrder are joined without a
// separator, which is why each one before the last must end in a space: without it the last name
// of one line and the first of the next would read as one word.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  // Extraction overwrites this one string on each pass and push_back stores a copy, so the
  // collected words don't depend on it afterwards.
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A compiled script calls a builtin by its number, so a row that moves changes what existing
// scripts call. The test pins each name to its index; adding, removing or moving a row must be
// matched by the same change in kOrder.
TEST(BuiltinTable, RowsAreInTrapOrder) {
  std::vector<std::string> order = Words(kOrder);
  // This must stop the test when it fails, because the loop below indexes the words by row number
  // and a shorter list would be read past its end.
  ASSERT_EQ(order.size(), static_cast<size_t>(kBuiltinCount));
  for (int i = 0; i < kBuiltinCount; i++) EXPECT_EQ(g_builtin_table[i].name, order[i]) << "trap " << i;
  // FindBuiltin answers the trap number, which is the row's index, or -1 for a name not in the
  // table. log_out is the last row, so 316 also fixes the table at 317 rows.
  EXPECT_EQ(FindBuiltin("snd_play"), 103);
  EXPECT_EQ(FindBuiltin("log_out"), 316);
  EXPECT_EQ(FindBuiltin("nothing"), -1);
}

// Rebuilds from the names alone the set of rows that must have yield 0, then checks the table
// against it in both directions. A row outside the set must have yield 1, so a new builtin that
// keeps the slice going has to be added here.
TEST(BuiltinTable, YieldFlagsAndVariadicRows) {
  // These nine sprite builtins are listed one by one because their neighbours in the table, such
  // as sp_init, sp_draw and sp_sort, do yield.
  std::set<std::string> no_yield = {"sp_flag",   "sp_getbg", "sp_set", "sp_reset", "sp_link",
                                    "sp_unlink", "sp_bgorg", "sp_org", "sp_rect"};
  // The range is inclusive and follows table order, here 29 rows from srand to kf_getkey. A row
  // inserted between the two ends joins the set without being named, and then the totals of 72
  // below have to change.
  for (int i = FindBuiltin("srand"); i <= FindBuiltin("kf_getkey"); i++) no_yield.insert(g_builtin_table[i].name);
  // Another inclusive range, the 34 rows from rc_empty to hash32. It starts after find_first,
  // find_next and find_close, which lie between the two ranges and are expected to yield.
  for (int i = FindBuiltin("rc_empty"); i <= FindBuiltin("hash32"); i++) no_yield.insert(g_builtin_table[i].name);
  // 9 sprite rows, 29 from the first range and 34 from the second make 72. The set drops
  // duplicates, so a smaller size would also show a name entered twice.
  ASSERT_EQ(no_yield.size(), 72u);
  // These rows take a varying number of words, which the table marks with a negative argc; every
  // other row must have a count of zero or more.
  const std::set<std::string> variadic = {"gtextf", "sprintf", "dll_call", "log_out"};
  int zeros = 0;
  for (const BuiltinEntry& row : g_builtin_table) {
    // The flag is compared with exactly 0 or 1, so another nonzero value fails even though it
    // would act as true in a condition.
    EXPECT_EQ(row.yield, no_yield.count(row.name) ? 0 : 1) << row.name;
    EXPECT_EQ(row.argc < 0, variadic.count(row.name) == 1) << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    // Adds 1 for each row whose flag is 0, since the comparison converts to an integer.
    zeros += row.yield == 0;
  }
  // Counts from the table's side. A name in no_yield that belongs to no row would go unnoticed in
  // the loop, but it would leave this total at 71.
  EXPECT_EQ(zeros, 72);
}

// Spot checks of the word counts that the dispatcher compares with a call in debug mode. They are
// written by hand, so they don't follow a mistake made in both the table and its prototypes.
TEST(BuiltinTable, ArgumentCountsOfSampleRows) {
  struct {
    const char* name;
    // Words the builtin takes: 0 for no arguments, and -1 for a variadic row such as dll_call.
    int argc;
  } cases[] = {{"exit", 0},   {"thd_begin", 4}, {"ini_gets", 6},  {"sp_set", 7},    {"mosaic", 7},
               {"strlen", 1}, {"sysfile", 3},   {"getsystem", 1}, {"setsystem", 2}, {"dll_call", -1}};
  // The result of FindBuiltin is used as an index directly, so a sample name must be one that the
  // table holds.
  for (const auto& c : cases) EXPECT_EQ(g_builtin_table[FindBuiltin(c.name)].argc, c.argc) << c.name;
}

// Compares function addresses row by row, which catches two handlers exchanged in the table; the
// names and argument counts could still look right after such an exchange.
TEST(BuiltinTable, EveryRowReachesItsOwnHandler) {
  // In trap order, the handler each row must call; null for the rows whose handler is an adapter
  // (the context builtins and font_use): those must be real and their own.
  const BuiltinHandler expected[] = {nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     &bi_thd_begin,
                                     &bi_thd_end,
                                     &bi_thd_suspend,
                                     &bi_thd_resume,
                                     &bi_sleep,
                                     &bi_ini_seti,
                                     &bi_ini_sets,
                                     &bi_ini_geti,
                                     &bi_ini_gets,
                                     &bi_pal_map,
                                     &bi_pal_load,
                                     &bi_pal_set,
                                     &bi_pal_get,
                                     &bi_pal_sets,
                                     &bi_pal_gets,
                                     &bi_pal_change,
                                     &bi_getpixel,
                                     &bi_rgbtohsv,
                                     &bi_hsvtorgb,
                                     &bi_gclip,
                                     &bi_ginit,
                                     &bi_galloc,
                                     &bi_gfree,
                                     &bi_gload,
                                     &bi_gsave,
                                     &bi_gcopy,
                                     &bi_gblit,
                                     &bi_gblita,
                                     &bi_gclear,
                                     &bi_gfill,
                                     &bi_gline,
                                     &bi_gpoly,
                                     &bi_gattach,
                                     &bi_gdetach,
                                     &bi_ggetpal,
                                     &bi_gsetpal,
                                     &bi_ginfo,
                                     &bi_dload,
                                     &bi_dcopy,
                                     &bi_p3d_tex,
                                     &bi_p3d_init,
                                     &bi_p3d_uninit,
                                     &bi_p3d_load,
                                     &bi_p3d_free,
                                     &bi_p3d_clear,
                                     &bi_p3d_view,
                                     &bi_p3d_env,
                                     &bi_p3d_light,
                                     &bi_p3d_material,
                                     &bi_p3d_setobj,
                                     &bi_p3d_render,
                                     &bi_sp_flag,
                                     &bi_sp_init,
                                     &bi_sp_setbg,
                                     &bi_sp_getbg,
                                     &bi_sp_redraw,
                                     &bi_sp_set,
                                     &bi_sp_reset,
                                     &bi_sp_link,
                                     &bi_sp_unlink,
                                     &bi_sp_draw,
                                     &bi_sp_bgorg,
                                     &bi_sp_org,
                                     &bi_sp_sort,
                                     &bi_sp_rect,
                                     &bi_hit_init,
                                     &bi_hit_set,
                                     &bi_hit_reset,
                                     &bi_hit_check,
                                     &bi_hit_rect,
                                     &bi_hit_point,
                                     &bi_setorg,
                                     &bi_vpage,
                                     &bi_apage,
                                     &bi_update,
                                     &bi_font_list,
                                     nullptr,
                                     &bi_font_set,
                                     &bi_font_get,
                                     &bi_gtext,
                                     &bi_gtextf,
                                     &bi_drt_init,
                                     &bi_drt_set,
                                     &bi_drt_copy,
                                     &bi_midi_load,
                                     &bi_midi_free,
                                     &bi_midi_play,
                                     &bi_midi_stop,
                                     &bi_midi_pause,
                                     &bi_midi_replay,
                                     &bi_midi_setvol,
                                     &bi_midi_getvol,
                                     &bi_midi_isplay,
                                     &bi_midi_getpos,
                                     &bi_midi_repeat,
                                     &bi_snd_load,
                                     &bi_snd_loads,
                                     &bi_snd_free,
                                     &bi_snd_play,
                                     &bi_snd_stop,
                                     &bi_snd_pause,
                                     &bi_snd_replay,
                                     &bi_snd_setvol,
                                     &bi_snd_getvol,
                                     &bi_snd_setpan,
                                     &bi_snd_getpan,
                                     &bi_snd_setfreq,
                                     &bi_snd_getfreq,
                                     &bi_snd_isplay,
                                     &bi_snd_setloop,
                                     &bi_snd_setpos,
                                     &bi_snd_getpos,
                                     &bi_snd_getlen,
                                     &bi_snd_gettext,
                                     &bi_snd_setmargin,
                                     &bi_snd_setchorus,
                                     &bi_snd_setcompressor,
                                     &bi_snd_setdistortion,
                                     &bi_snd_setecho,
                                     &bi_snd_setflanger,
                                     &bi_snd_setgargle,
                                     &bi_snd_setparameq,
                                     &bi_snd_setreverb,
                                     &bi_cd_play,
                                     &bi_cd_stop,
                                     &bi_cd_pause,
                                     &bi_cd_replay,
                                     &bi_cd_setvol,
                                     &bi_cd_getvol,
                                     &bi_cd_isplay,
                                     &bi_cd_getpos,
                                     &bi_cd_getlen,
                                     &bi_cd_repeat,
                                     &bi_cd_eject,
                                     &bi_media_open,
                                     &bi_media_close,
                                     &bi_media_play,
                                     &bi_media_stop,
                                     &bi_media_pause,
                                     &bi_media_replay,
                                     &bi_media_isplay,
                                     &bi_media_repeat,
                                     &bi_media_size,
                                     &bi_media_setvol,
                                     &bi_getkey,
                                     &bi_getjoy,
                                     &bi_getmouse,
                                     &bi_getpoint,
                                     &bi_cur_set,
                                     &bi_cur_clip,
                                     &bi_cur_setpos,
                                     &bi_getcount,
                                     &bi_setcount,
                                     &bi_gettime,
                                     &bi_fps,
                                     &bi_reg_new,
                                     &bi_reg_free,
                                     &bi_reg_search,
                                     &bi_reg_match,
                                     &bi_match_new,
                                     &bi_match_free,
                                     &bi_match_clear,
                                     &bi_pack_save,
                                     &bi_pack_open,
                                     &bi_pack_close,
                                     &bi_pack_read,
                                     &bi_pack_seek,
                                     &bi_pack_size,
                                     &bi_fopen,
                                     &bi_fclose,
                                     &bi_fread,
                                     &bi_fwrite,
                                     &bi_fseek,
                                     &bi_ftell,
                                     &bi_fgets,
                                     &bi_fputs,
                                     &bi_sysfile,
                                     &bi_sysio,
                                     &bi_mload,
                                     &bi_malloc,
                                     &bi_realloc,
                                     &bi_free,
                                     &bi_memcpy,
                                     &bi_memmove,
                                     &bi_memset,
                                     &bi_memcmp,
                                     &bi_memswap,
                                     &bi_srand,
                                     &bi_rand,
                                     &bi_abs,
                                     &bi_sgn,
                                     &bi_tsin,
                                     &bi_tcos,
                                     &bi_tatan,
                                     &bi_random,
                                     &bi_fabs,
                                     &bi_sqrt,
                                     &bi_pow,
                                     &bi_log,
                                     &bi_exp,
                                     &bi_floor,
                                     &bi_ceil,
                                     &bi_sin,
                                     &bi_cos,
                                     &bi_tan,
                                     &bi_asin,
                                     &bi_acos,
                                     &bi_atan,
                                     &bi_ftoa,
                                     &bi_bezier,
                                     &bi_neville,
                                     &bi_linear,
                                     &bi_kf_setkey,
                                     &bi_kf_calc,
                                     &bi_kf_getindex,
                                     &bi_kf_getkey,
                                     &bi_find_first,
                                     &bi_find_next,
                                     &bi_find_close,
                                     &bi_rc_empty,
                                     &bi_rc_set,
                                     &bi_rc_setwh,
                                     &bi_rc_copy,
                                     &bi_rc_move,
                                     &bi_rc_intersect,
                                     &bi_rc_union,
                                     &bi_rc_inflate,
                                     &bi_rc_in,
                                     &bi_rc_check,
                                     &bi_strlen,
                                     &bi_strclen,
                                     &bi_strcpy,
                                     &bi_strncpy,
                                     &bi_strcat,
                                     &bi_strcmp,
                                     &bi_strcmpi,
                                     &bi_strlwr,
                                     &bi_strupr,
                                     &bi_strchr,
                                     &bi_strtok,
                                     &bi_strcspn,
                                     &bi_strspn,
                                     &bi_strstr,
                                     &bi_strpbrk,
                                     &bi_strdup,
                                     &bi_strndup,
                                     &bi_strtol,
                                     &bi_strtoul,
                                     &bi_strtof,
                                     &bi_sprintf,
                                     &bi_splitpath,
                                     &bi_makepath,
                                     &bi_hash32,
                                     &bi_dir_getpath,
                                     &bi_dir_getcur,
                                     &bi_dir_setcur,
                                     &bi_dir_create,
                                     &bi_dir_delete,
                                     &bi_file_copy,
                                     &bi_file_move,
                                     &bi_file_delete,
                                     &bi_file_size,
                                     &bi_file_check,
                                     &bi_file_getattr,
                                     &bi_file_setattr,
                                     &bi_file_gettime,
                                     &bi_file_settime,
                                     &bi_wallpaper,
                                     &bi_shell,
                                     &bi_exec,
                                     &bi_getsystem,
                                     &bi_setsystem,
                                     &bi_mbox,
                                     &bi_caption,
                                     &bi_freemap,
                                     &bi_smooth,
                                     &bi_rotate,
                                     &bi_tiled,
                                     &bi_scroll,
                                     &bi_noise,
                                     &bi_slice,
                                     &bi_gradation,
                                     &bi_mosaic,
                                     &bi_monotone,
                                     &bi_blur,
                                     &bi_fire,
                                     &bi_ef_init,
                                     &bi_ef_free,
                                     &bi_ef_copy,
                                     &bi_ef_info,
                                     &bi_ef_rotate,
                                     &bi_ef_land,
                                     &bi_ef_ball,
                                     &bi_ef_whirl,
                                     &bi_ef_raster,
                                     &bi_ef_blob,
                                     &bi_ef_water,
                                     &bi_key_init,
                                     &bi_key_get,
                                     &bi_net_open,
                                     &bi_net_close,
                                     &bi_net_send,
                                     &bi_net_recv,
                                     &bi_net_state,
                                     &bi_crc16,
                                     &bi_crc32,
                                     &bi_dll_load,
                                     &bi_dll_unload,
                                     &bi_dll_proc,
                                     &bi_dll_call,
                                     &bi_log_clear,
                                     &bi_log_out};
  // The array takes its length from its initialisers, so a forgotten or extra entry shows here,
  // before it can shift the later comparisons or let the loop read past the end.
  ASSERT_EQ(std::size(expected), static_cast<size_t>(kBuiltinCount));
  // Handlers met so far. It is filled for every row, including the six whose expected entry is
  // null, so two adapters can't be the same function.
  std::set<BuiltinHandler> seen;
  for (int i = 0; i < kBuiltinCount; i++) {
    const BuiltinEntry& row = g_builtin_table[i];
    EXPECT_NE(row.handler, nullptr) << row.name;
    // A null entry means that the exact function isn't compared. Such a row, for example jump or
    // font_use, is still held to having a handler and to not sharing it.
    if (expected[i]) {
      EXPECT_EQ(row.handler, expected[i]) << row.name;
    }
    // The second member of insert's result is false when the handler was already in the set, so
    // the failure is reported at the later of the two rows.
    EXPECT_TRUE(seen.insert(row.handler).second) << row.name << " shares another row's handler";
  }
}

// Every prototype of the header names as many parameters as its row takes words.
TEST(TrapHeader, PrototypesMatchTheRows) {
  // g_builtin_prototypes and g_builtin_table are read with the same index, so both must keep the
  // same trap order.
  for (int i = 0; i < kBuiltinCount; i++) {
    std::string params = g_builtin_prototypes[i].params;
    // The number of parameters is the number of commas plus one: "char* dst, char* src" has one
    // comma and gives 2. Empty text is handled apart, since it would otherwise count as 1. The
    // method relies on no single parameter containing a comma.
    int count = params.empty() ? 0 : 1 + static_cast<int>(std::count(params.begin(), params.end(), ','));
    // A variadic row has a negative argc, which max turns into 0, so its prototype must list no
    // parameters at all. log_out, for instance, is declared with empty parentheses.
    EXPECT_EQ(count, std::max(g_builtin_table[i].argc, 0)) << g_builtin_table[i].name;
  }
  // Three samples of the finished text: a float builtin, one that returns a pointer, and a
  // variadic one. Each includes the semicolon and the line break, so nothing may follow the
  // prototype on its line.
  std::string header = MakeTrapHeader();
  EXPECT_NE(header.find("#trap float sqrt(float x);\n"), std::string::npos);
  EXPECT_NE(header.find("#trap char* strcpy(char* dst, char* src);\n"), std::string::npos);
  EXPECT_NE(header.find("#trap int log_out();\n"), std::string::npos);
}

// Both shipped files are compared whole with freshly generated text. A hand edit to either fails
// just like a table or documentation change that wasn't followed by running gentrap, so changes
// belong in the generator's data.
TEST(TrapHeader, ShippedHeaderAndReferenceMatchTheTable) {
  const char* regenerate = "regenerate with build/bin/gentrap scripts/include/builtins.h docs/reference.md";
  EXPECT_EQ(rt::ReadText(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h"), MakeTrapHeader())
      << "scripts/include/builtins.h is stale: " << regenerate;
  EXPECT_EQ(rt::ReadText(std::string(ENGINE_SOURCE_DIR) + "/docs/reference.md"), MakeReference())
      << "docs/reference.md is stale: " << regenerate;
}

// Every builtin has one documentation row, every record adds up to its size, a builtin that
// returns a record's address is declared to return a pointer, and the header reads the same in
// any encoding.
TEST(TrapHeader, DocumentationCoversEveryBuiltin) {
  // The checker returns one text per problem and an empty list when all is well. Each is added as
  // a failure of its own without ending the test, so a single run reports them all.
  std::vector<std::string> problems = CheckBuiltinDocs();
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// The #trap lines stay in table order among the records, constants and comments, each with its
// explanation on the line above.
TEST(TrapHeader, TrapLinesKeepTheTableOrder) {
  // The header is walked line by line with two pieces of state: the number of the next expected
  // trap, and the line just before the current one.
  std::istringstream in(MakeTrapHeader());
  std::string line, previous;
  int trap = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test and
    // a "#trap" later in a comment isn't counted.
    if (line.rfind("#trap ", 0) == 0) {
      // Ends the test before the table is indexed past its last row, which would happen if the
      // header held more #trap lines than there are builtins.
      ASSERT_LT(trap, kBuiltinCount);
      // The space in front and the parenthesis behind make this a whole-name match. Without the
      // space "sin(" would also be found in the lines of asin and tsin, and a row out of order
      // could pass.
      std::string name = std::string(" ") + g_builtin_table[trap].name + "(";
      EXPECT_NE(line.find(name), std::string::npos) << line;
      // The line directly above must be a comment, so even a blank line between an explanation and
      // its #trap line fails. A #trap on the very first line would fail too, as previous is still
      // empty then.
      EXPECT_EQ(previous.rfind("// ", 0), 0u) << line << " has no explanation";
      trap++;
    }
    // Updated for every line, not just for #trap lines; otherwise the check above would look at
    // the previous trap and not at the line above.
    previous = line;
  }
  // The loop notices lines that are extra or out of order, and this notices missing ones at the
  // end of the header, where no later line would reveal the gap.
  EXPECT_EQ(trap, kBuiltinCount);
  std::string reference = MakeReference();
  // Samples from different parts of the reference, matched as exact text including spaces and
  // column marks, so a change to the generator's layout has to be repeated here. ef_land's number
  // agrees with the trap order, 20 rows before log_out at 316.
  for (const char* text : {"| 296 | `int ef_land(int effect, int scale, int angle1, int angle2)`",
                           "### SPRITE (144 bytes)", "| 68 | BLITPARAM | `blit` |", "| `BLT_SOURCE_ALPHA` | `7` |",
                           "| General | FileSystem | 1 |", "| 文字列は一行内に記述してください |"})
    EXPECT_NE(reference.find(text), std::string::npos) << text;
}

// Checks the layouts from the script's side: records.c is run and its output lines must equal the
// stored ones. A change to a record therefore needs records.out to be looked at along with the
// documentation.
TEST(TrapHeader, RecordsHaveTheLayoutsTheBuiltinsUse) {
  rt::RunOutcome out = rt::Run("records.c");
  EXPECT_EQ(out.lines, rt::Expected("records.out"));
}

// CallBuiltin on a hand-made frame: a call's return address followed by "add r7, $n".
class Dispatch : public ::testing::Test {
 protected:
  // Prepares what a frame needs: a script context, arena space for the code that follows a call,
  // and a short string to pass as an argument. The assertion on the context keeps a test body from
  // running with a null pointer.
  void SetUp() override {
    rt::EnsureRuntime();
    ctx_ = NewScriptContext(64, 4096);
    ASSERT_NE(ctx_, nullptr);
    // Frame writes a six-byte instruction here and may use the address just after it, so at least
    // that much room is needed.
    text_ = ArenaAlloc(16);
    str_ = ArenaAlloc(8);
    // Five bytes are copied so that the terminating zero comes along; strlen depends on it to
    // answer 4.
    std::memcpy(VmHost(str_), "abcd", 5);
    // The mode is a global shared with the other tests of the process, and the tests below change
    // it, so its value is kept for TearDown.
    saved_debug_ = g_debug_mode;
  }
  // Undoes the global effects as well as the allocations. A refused call leaves g_stop_flag at 1,
  // which would otherwise still be set when the next test starts.
  void TearDown() override {
    g_debug_mode = saved_debug_;
    g_stop_flag.store(0);
    FreeScriptContext(ctx_);
    ArenaFree(text_);
    ArenaFree(str_);
  }
  // Pushes the words as a script call would, with `pushed` words cleaned up after the call.
  void Frame(const std::vector<uint32_t>& args, int pushed) {
    // text_ is an arena address as the script sees it; VmHost gives the pointer through which the
    // test can write the bytes.
    uint8_t* code = VmHost(text_);
    // The instruction is laid out by hand in six bytes: the opcode, one operand byte, and a 32-bit
    // number of bytes to take off the stack.
    code[0] = kOpAddImm;
    code[1] = 0x77;
    // The cleanup is counted in bytes, four to a word, so two pushed words give 8.
    uint32_t bytes = static_cast<uint32_t>(pushed * 4);
    // Copied with memcpy because the number starts at offset 2, where a direct 32-bit store might
    // not be aligned.
    std::memcpy(code + 2, &bytes, 4);
    // The stack grows downwards, so this starts at the address just past its end and each push
    // subtracts 4 before it stores.
    uint32_t sp = ctx_->stack + static_cast<uint32_t>(ctx_->stack_size);
    // The last argument goes first, which leaves the first one at the lowest address, next to the
    // return address. With {str_, 5} and a stack end of T, 5 lands at T-4, str_ at T-8 and the
    // return address at T-12. Testing i before decrementing it lets the unsigned counter stop
    // cleanly at zero, also for an empty list.
    for (size_t i = args.size(); i-- > 0;) VmStore32(sp -= 4, args[i]);
    // The return address is what links the frame to its word count, through the add it points at.
    // The count comes from `pushed` and not from args.size(), so a test can give a call a count
    // that differs from the words on its stack.
    VmStore32(sp -= 4, pushed > 0 ? text_ : text_ + 6);  // a call without arguments has no add
    // r7 is the stack pointer and must end at the return address, which was pushed last.
    ctx_->r[7] = sp;
    // Reset for each frame, so a later check of the state speaks of the call just made and not of
    // an earlier abort.
    ctx_->state = kScriptRunning;
  }
  // Created in SetUp and freed in TearDown. One context serves all the calls of a test, since
  // Frame starts again from the end of the stack each time.
  ScriptContext* ctx_ = nullptr;
  // Arena addresses, not host pointers: they can be stored in script memory as they are, but the
  // test must go through VmHost to reach their bytes.
  VmAddr text_ = 0, str_ = 0;
  int saved_debug_ = 0;
};

// Debug mode is on, so both frames must carry the count in their table row: 1 word for strlen and
// 6 for gfill.
TEST_F(Dispatch, ResultGoesToR0AndTheYieldFlagDecidesTheSlice) {
  g_debug_mode = 1;
  Frame({str_}, 1);
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);  // the slice goes on
  // The length of "abcd", read through the address that was pushed as the first argument.
  EXPECT_EQ(ctx_->r[0], 4u);
  Frame({0, 0, 0, 0, 0, 0}, 6);
  EXPECT_EQ(CallBuiltin(FindBuiltin("gfill"), ctx_), 1);  // the slice ends
  // A refused call also returns 1. The state still running and the stop flag still clear are what
  // show that gfill ended the slice by its yield flag and was not turned away.
  EXPECT_EQ(ctx_->state, kScriptRunning);
  EXPECT_EQ(g_stop_flag.load(), 0);
}

// A refusal has four visible effects, all checked for each case: the slice ends, the script is
// aborted, the stop flag is set, and r0 keeps its old value.
TEST_F(Dispatch, RefusedCallsAbortAndStop) {
  struct {
    // Wider than 16 bits on purpose, so that a number such as 65853, which has 317 in its low 16
    // bits, can be passed in.
    unsigned number;
    int debug;
    // The word count placed in the frame's cleanup. strlen takes 1 and is given 2; exit takes 0
    // and is given 1. Both are refused only because debug is 1 in those rows.
    int pushed;
  } cases[] = {
      {317, 0, 0},                                           // past the table
      {0x10000u + 317, 0, 0},                                // the number is 16 bits wide
      {static_cast<unsigned>(FindBuiltin("strlen")), 1, 2},  // wrong count in debug mode
      {static_cast<unsigned>(FindBuiltin("exit")), 1, 1},
  };
  for (const auto& c : cases) {
    g_debug_mode = c.debug;
    // The same two words are on the stack in every case, so the cases differ just in the number,
    // the mode and the count in the cleanup.
    Frame({str_, 5}, c.pushed);
    // A marker that a handler's result would replace: strlen on this frame would store 4.
    ctx_->r[0] = 77;
    ::testing::internal::CaptureStderr();
    // This runs while stderr is being captured, so it should stay an EXPECT: an ASSERT would leave
    // the test here with the capture still open. The captured text is dropped, as the wording
    // isn't part of this test.
    EXPECT_EQ(CallBuiltin(c.number, ctx_), 1) << c.number;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx_->state, kScriptAborted) << c.number;
    EXPECT_EQ(g_stop_flag.load(), 1) << c.number;
    EXPECT_EQ(ctx_->r[0], 77u) << "the handler must not run";
    // Cleared between cases, so that each one has to raise the flag itself and can't pass on the
    // flag left by the case before.
    g_stop_flag.store(0);
  }
}

// The counterpart of the refused cases: the same surplus word that aborts strlen in debug mode is
// accepted here with the mode off.
TEST_F(Dispatch, CountsPassWithoutDebugModeAndForVariadicRows) {
  g_debug_mode = 0;
  Frame({str_, 5}, 2);
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);
  // The surplus word does no harm to the result, because the first argument still lies next to the
  // return address.
  EXPECT_EQ(ctx_->r[0], 4u);
  g_debug_mode = 1;
  // Seven words for a variadic row with debug mode on, where a row with a fixed count would be
  // held to it.
  Frame({0, 0, 0, 0, 0, 0, 0}, 7);
  CallBuiltin(FindBuiltin("log_out"), ctx_);  // a null format: the handler's own business
  // Makes sure that the call above wasn't accepted simply because the row happens to ask for seven
  // words.
  EXPECT_NE(g_builtin_table[FindBuiltin("log_out")].argc, 7);
  Frame({str_}, 1);
  // A call with the right count still goes through in the same mode and on the same context. As
  // Frame has set the state anew, the check after it concerns this call alone.
  EXPECT_EQ(CallBuiltin(FindBuiltin("strlen"), ctx_), 0);
  EXPECT_EQ(ctx_->state, kScriptRunning);
}

// A variable is known by its index in this list, so the order of the cases matters as much as
// their names. The test needs the runtime, because the values are read from its live state.
TEST(SystemVars, EveryVariableReadsAndOnlyTheWritableOnesStore) {
  rt::EnsureRuntime();
  struct {
    const char* name;
    // Used directly as the expected result of SetSystemVar: 1 when the value was stored, 0 when it
    // was refused.
    int writable;
  } cases[] = {
      {"fullscreen", 0},      {"width", 0},           {"height", 0},          {"depth", 0},
      {"cpu_clock", 0},       {"cpu_vender", 0},      {"cpu_feature_eax", 0}, {"cpu_feature_ebx", 0},
      {"cpu_feature_ecx", 0}, {"cpu_feature_edx", 0}, {"os_platform", 0},     {"os_major", 0},
      {"os_minor", 0},        {"os_build", 0},        {"global_focus", 1},    {"global_sound", 1},
      {"color_mapping", 1},   {"smoothing", 1},       {"sp_count", 0},
  };
  // A variable added to the system table fails here until it has a case, and the loop below can't
  // index past the cases.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kSystemVarCount));
  for (int i = 0; i < kSystemVarCount; i++) {
    const auto& c = cases[i];
    EXPECT_EQ(FindSystemVar(c.name), i);
    std::string upper = c.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-case spelling must give the same index, so lookup ignores case.
    EXPECT_EQ(FindSystemVar(upper.c_str()), i);
    // Read before the skip below, so that reading is exercised for fullscreen too, and kept so
    // that a writable variable can be put back.
    int before = GetSystemVar(i);
    if (i == 0) continue;  // fullscreen: sends a request (no frame window here)
    // An arbitrary value that is tried on read-only variables as well; for those the answer must
    // be 0.
    EXPECT_EQ(SetSystemVar(i, 12345), c.writable) << c.name;
    if (c.writable) {
      EXPECT_EQ(GetSystemVar(i), 12345) << c.name;
      // These are settings of the shared runtime, so the old value goes back before other tests
      // can see 12345.
      SetSystemVar(i, before);
    }
  }
  EXPECT_EQ(GetSystemVar(FindSystemVar("os_platform")), 2);
  // The version depends on the machine, so it is only required to be positive, while the platform
  // above has one fixed value.
  EXPECT_GT(GetSystemVar(FindSystemVar("os_major")), 0);
  // A null name is a permitted argument and counts as not found.
  EXPECT_EQ(FindSystemVar(nullptr), -1);
  // A known name with one more character must not match, so the whole name is compared and not
  // just its beginning.
  EXPECT_EQ(FindSystemVar("fullscreen2"), -1);
  // Stored without clamping, and the owner of the value sees it.
  SetSystemVar(FindSystemVar("color_mapping"), -7);
  EXPECT_EQ(g_blit_color_mapping, -7);
  // Put back by hand, as this store lies outside the loop that restores the values it changes.
  SetSystemVar(FindSystemVar("color_mapping"), 0);
  // Sets the owner's state directly, so that the request for 1 on the next line asks for what is
  // already there. This lets fullscreen be tested without a frame window, which the loop had to
  // avoid.
  g_full_screen_state = 1;
  EXPECT_EQ(SetSystemVar(0, 1), 0);  // already in that state: nothing sent
  EXPECT_EQ(GetSystemVar(0), 1);
  // Returns the shared state to 0, so that later tests in the process don't start as if in full
  // screen.
  g_full_screen_state = 0;
}

}  // namespace
