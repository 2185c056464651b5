// Builtin handlers. Every handler takes the host address of its first 32-bit argument word (first
// argument lowest; floats as bit patterns; pointers as script addresses) and returns the word that
// becomes r0. The dispatcher's table is built from these names.
#pragma once

#include <cstdint>

#include "core/log_sink.h"
#include "script/vm/builtin_rows.h"

// Script threads.
int32_t bi_thd_begin(int32_t* args);
int32_t bi_thd_end(int32_t* args);
int32_t bi_thd_suspend(int32_t* args);
int32_t bi_thd_resume(int32_t* args);
int32_t bi_sleep(int32_t* args);
int32_t BuiltinFontUse(int32_t* args);  // font_use: the caller's font slot

// Memory and the script heap.
int32_t bi_mload(int32_t* args);
int32_t bi_malloc(int32_t* args);
int32_t bi_realloc(int32_t* args);
int32_t bi_free(int32_t* args);
int32_t bi_memcpy(int32_t* args);
int32_t bi_memmove(int32_t* args);
int32_t bi_memset(int32_t* args);
int32_t bi_memcmp(int32_t* args);
int32_t bi_memswap(int32_t* args);

// Strings (Shift_JIS aware) and conversions.
int32_t bi_strlen(int32_t* args);
int32_t bi_strclen(int32_t* args);
int32_t bi_strcpy(int32_t* args);
int32_t bi_strncpy(int32_t* args);
int32_t bi_strcat(int32_t* args);
int32_t bi_strcmp(int32_t* args);
int32_t bi_strcmpi(int32_t* args);
int32_t bi_strlwr(int32_t* args);
int32_t bi_strupr(int32_t* args);
int32_t bi_strchr(int32_t* args);
int32_t bi_strtok(int32_t* args);
int32_t bi_strcspn(int32_t* args);
int32_t bi_strspn(int32_t* args);
int32_t bi_strstr(int32_t* args);
int32_t bi_strpbrk(int32_t* args);
int32_t bi_strdup(int32_t* args);
int32_t bi_strndup(int32_t* args);
int32_t bi_strtol(int32_t* args);
int32_t bi_strtoul(int32_t* args);
int32_t bi_strtof(int32_t* args);
int32_t bi_sprintf(int32_t* args);  // variable argument count
int32_t bi_splitpath(int32_t* args);
int32_t bi_makepath(int32_t* args);
int32_t bi_hash32(int32_t* args);
int32_t bi_ftoa(int32_t* args);

// Random numbers, integer and table functions, floating-point functions.
int32_t bi_srand(int32_t* args);
int32_t bi_rand(int32_t* args);
int32_t bi_random(int32_t* args);
int32_t bi_abs(int32_t* args);
int32_t bi_sgn(int32_t* args);
int32_t bi_tsin(int32_t* args);
int32_t bi_tcos(int32_t* args);
int32_t bi_tatan(int32_t* args);
int32_t bi_fabs(int32_t* args);
int32_t bi_sqrt(int32_t* args);
int32_t bi_pow(int32_t* args);
int32_t bi_log(int32_t* args);
int32_t bi_exp(int32_t* args);
int32_t bi_floor(int32_t* args);
int32_t bi_ceil(int32_t* args);
int32_t bi_sin(int32_t* args);
int32_t bi_cos(int32_t* args);
int32_t bi_tan(int32_t* args);
int32_t bi_asin(int32_t* args);
int32_t bi_acos(int32_t* args);
int32_t bi_atan(int32_t* args);

// Interpolation and keyframes.
int32_t bi_bezier(int32_t* args);
int32_t bi_neville(int32_t* args);
int32_t bi_linear(int32_t* args);
int32_t bi_kf_setkey(int32_t* args);
int32_t bi_kf_calc(int32_t* args);
int32_t bi_kf_getindex(int32_t* args);
int32_t bi_kf_getkey(int32_t* args);

// Rectangles (left, top, right, bottom; right and bottom exclusive).
int32_t bi_rc_empty(int32_t* args);
int32_t bi_rc_set(int32_t* args);
int32_t bi_rc_setwh(int32_t* args);
int32_t bi_rc_copy(int32_t* args);
int32_t bi_rc_move(int32_t* args);
int32_t bi_rc_intersect(int32_t* args);
int32_t bi_rc_union(int32_t* args);
int32_t bi_rc_inflate(int32_t* args);
int32_t bi_rc_in(int32_t* args);
int32_t bi_rc_check(int32_t* args);

// Plain file streams (Windows text mode unless "b").
int32_t bi_fopen(int32_t* args);
int32_t bi_fclose(int32_t* args);
int32_t bi_fread(int32_t* args);
int32_t bi_fwrite(int32_t* args);
int32_t bi_fseek(int32_t* args);
int32_t bi_ftell(int32_t* args);
int32_t bi_fgets(int32_t* args);
int32_t bi_fputs(int32_t* args);

// Searches, folders, files.
int32_t bi_find_first(int32_t* args);
int32_t bi_find_next(int32_t* args);
int32_t bi_find_close(int32_t* args);
int32_t bi_dir_getpath(int32_t* args);
int32_t bi_dir_getcur(int32_t* args);
int32_t bi_dir_setcur(int32_t* args);
int32_t bi_dir_create(int32_t* args);
int32_t bi_dir_delete(int32_t* args);
int32_t bi_file_copy(int32_t* args);
int32_t bi_file_move(int32_t* args);
int32_t bi_file_delete(int32_t* args);
int32_t bi_file_size(int32_t* args);
int32_t bi_file_check(int32_t* args);
int32_t bi_file_getattr(int32_t* args);
int32_t bi_file_setattr(int32_t* args);
int32_t bi_file_gettime(int32_t* args);
int32_t bi_file_settime(int32_t* args);

// Configuration files.
int32_t bi_ini_seti(int32_t* args);
int32_t bi_ini_sets(int32_t* args);
int32_t bi_ini_geti(int32_t* args);
int32_t bi_ini_gets(int32_t* args);

// Pack handles (scripts see slot + 1).
int32_t bi_pack_save(int32_t* args);
int32_t bi_pack_open(int32_t* args);
int32_t bi_pack_close(int32_t* args);
int32_t bi_pack_read(int32_t* args);
int32_t bi_pack_seek(int32_t* args);
int32_t bi_pack_size(int32_t* args);

// Checksums.
int32_t bi_crc16(int32_t* args);
int32_t bi_crc32(int32_t* args);

// Regular expressions.
int32_t bi_reg_new(int32_t* args);
int32_t bi_reg_free(int32_t* args);
int32_t bi_reg_search(int32_t* args);
int32_t bi_reg_match(int32_t* args);
int32_t bi_match_new(int32_t* args);
int32_t bi_match_free(int32_t* args);
int32_t bi_match_clear(int32_t* args);
int RegexEnd();  // frees every live regex and region; 1

// Plug-in libraries.
int32_t bi_dll_load(int32_t* args);
int32_t bi_dll_unload(int32_t* args);
int32_t bi_dll_proc(int32_t* args);
int32_t bi_dll_call(int32_t* args);  // variable argument count
int DllProcsReset();                 // forgets every procedure handed out; 1

// System.
int32_t bi_wallpaper(int32_t* args);
int32_t bi_shell(int32_t* args);
int32_t bi_exec(int32_t* args);
int32_t bi_mbox(int32_t* args);
int32_t bi_caption(int32_t* args);
int32_t bi_log_clear(int32_t* args);
int32_t bi_log_out(int32_t* args);  // variable argument count
