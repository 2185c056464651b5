// The builtins of this library that no other script calls, each through a script: binary streams,
// folders and file attributes, the remaining string, memory and rectangle builtins, and the float
// functions with their results stored in float variables.
#include "../../../scripts/include/builtins.h"

char buf[256];
char tmp[64];
char rec[320];
char t1[16];
char t2[16];
char t3[16];
int rc[4];
int rc2[4];
int rc3[4];

int show_rect(char *what, int ok, int *r) {
  log_out("%s: %d %d %d %d %d", what, ok, r[0], r[1], r[2], r[3]);
  return 0;
}

int main() {
  int h, n, i;
  char *p;
  char *q;
  char *end;
  float f;
  float g;

  // Binary streams: positions, seeks from each origin, reads of whole items only.
  // (Arguments are evaluated last first: calls that depend on each other get statements of their own.)
  h = fopen("out.bin", "wb");
  n = fwrite("0123456789", 1, 10, h);
  log_out("fwrite: %d ftell: %d", n, ftell(h));
  log_out("fwrite items: %d", fwrite("abcdef", 3, 2, h));
  fclose(h);
  h = fopen("out.bin", "rb");
  n = fseek(h, -4, 2);
  log_out("fseek end: %d ftell: %d", n, ftell(h));
  n = fread(buf, 3, 2, h);
  log_out("fread: %d ftell: %d", n, ftell(h));
  n = fseek(h, 2, 0);
  i = fseek(h, 3, 1);
  log_out("fseek start: %d cur: %d ftell: %d", n, i, ftell(h));
  log_out("fseek bad origin: %d", fseek(h, 0, 3));
  fclose(h);
  log_out("fclose twice: %d", fclose(h));

  // mload: offset and size, the whole file for size 0.
  p = mload("out.bin", 2, 3);
  log_out("mload: %c%c%c", p[0], p[1], p[2]);
  free(p);
  p = mload("out.bin", 0, 0);
  log_out("mload whole: %c%c", p[0], p[15]);
  free(p);
  log_out("mload missing: %d", mload("none.bin", 0, 0));

  // Folders, copies, moves, attributes.
  n = dir_create("sub");
  log_out("dir_create: %d again: %d", n, dir_create("sub"));
  n = file_copy("out.bin", "sub\\c.bin", 1);
  i = file_copy("out.bin", "sub\\c.bin", 1);
  log_out("file_copy: %d over: %d kept: %d", n, i, file_copy("out.bin", "sub\\c.bin", 0));
  n = file_move("sub\\c.bin", "sub\\m.bin");
  log_out("file_move: %d gone: %d there: %d", n, file_check("sub\\c.bin"), file_size("sub\\m.bin"));
  log_out("folder attr: %d missing: %d", file_getattr("sub") & 16, file_getattr("none.bin"));
  n = file_setattr("out.bin", 1);
  log_out("setattr: %d read-only: %d", n, file_getattr("out.bin") & 1);
  n = file_setattr("out.bin", 0);
  log_out("setattr: %d read-only: %d", n, file_getattr("out.bin") & 1);
  log_out("gettime: %d missing: %d", file_gettime("out.bin", 0, 0, 0), file_gettime("none.bin", 0, 0, 0));
  log_out("dir_delete full: %d", dir_delete("sub"));
  file_copy("out.bin", "sub\\a.bin", 1);
  h = find_first("sub\\*.bin", rec);
  n = 0;
  while (h != -1) {
    n = n + 1;
    if (!find_next(h, rec)) break;
  }
  find_close(h);
  log_out("found: %d", n);
  file_delete("sub\\a.bin");
  file_delete("sub\\m.bin");
  n = dir_delete("sub");
  log_out("dir_delete empty: %d gone: %d", n, file_check("sub"));

  // The current folder: a trailing backslash, and a way back.
  n = dir_getcur(buf);
  log_out("dir_getcur: %d %c", n == strlen(buf), buf[n - 1]);
  dir_create("sub");
  n = dir_setcur("sub");
  log_out("dir_setcur: %d there: %d", n, file_check("out.bin"));
  n = dir_setcur(buf);
  log_out("back: %d there: %d", n, file_check("out.bin"));
  dir_delete("sub");
  log_out("dir_setcur missing: %d", dir_setcur("none"));
  file_delete("out.bin");

  // Strings.
  strcpy(buf, "key = Value; other");
  log_out("strspn: %d strcspn: %d", strspn(buf, "eky"), strcspn(buf, "=;"));
  log_out("strstr: %d strpbrk: %d none: %d", strstr(buf, "Value") - buf, strpbrk(buf, ";=") - buf, strstr(buf, "none"));
  strlwr(buf);
  log_out("strlwr: %s", buf);
  memset(tmp, 120, 8);
  strncpy(tmp, "\130\160\130\162", 3);  // two double-byte characters (escapes are decimal)
  log_out("strncpy: %d %d %d", strlen(tmp), tmp[2], tmp[3]);
  q = strdup("copy");
  p = strndup("truncated", 5);
  log_out("strdup: %s strndup: %s whole: %s", q, p, strndup("all", -1));
  free(q);
  free(p);
  makepath(buf, "C", "games", "data", "dat");
  log_out("makepath: %s", buf);
  log_out("strtoul: %u %d", strtoul("4294967295", 0, 10), strtoul("ff", 0, 16));
  f = strtof("2.5e1x", &end);
  ftoa(tmp, f);
  log_out("strtof: %s end: %s", tmp, end);

  // Memory.
  strcpy(buf, "abcdef");
  memmove(buf + 1, buf, 4);
  log_out("memmove: %s", buf);
  strcpy(tmp, "123");
  memswap(buf, tmp, 3);
  log_out("memswap: %s %s", buf, tmp);
  p = malloc(4);
  strcpy(p, "abc");
  p = realloc(p, 64);
  strcat(p, "def");
  log_out("realloc: %s", p);
  free(p);

  // Rectangles.
  rc_set(rc, 1, 2, 5, 6);
  rc_copy(rc2, rc);
  show_rect("rc_copy", rc_check(rc2), rc2);
  show_rect("rc_move", rc_move(rc2, 10, -2), rc2);
  show_rect("rc_inflate", rc_inflate(rc2, 1, 2), rc2);
  show_rect("rc_union", rc_union(rc3, rc, rc2), rc3);
  show_rect("rc_empty", rc_empty(rc3), rc3);
  log_out("rc_check: %d", rc_check(rc3));

  // Floats: each result rounded once to single precision, printed with six decimals.
  f = fabs(-2.5);
  ftoa(t1, f);
  ftoa(t2, floor(-1.5));
  ftoa(t3, ceil(-1.5));
  log_out("fabs floor ceil: %s %s %s", t1, t2, t3);
  ftoa(t1, exp(1.0));
  ftoa(t2, log(10.0));
  ftoa(t3, pow(2.0, 10.0));
  log_out("exp log pow: %s %s %s", t1, t2, t3);
  ftoa(t1, sin(1.0));
  ftoa(t2, cos(1.0));
  ftoa(t3, tan(1.0));
  log_out("sin cos tan: %s %s %s", t1, t2, t3);
  ftoa(t1, asin(1.0));
  ftoa(t2, acos(0.5));
  ftoa(t3, atan(1.0));
  log_out("asin acos atan: %s %s %s", t1, t2, t3);
  n = 0;
  for (i = 0; i < 100; i++) {
    g = random();
    if (g < 0.0 || g > 1.0) n = n + 1;
  }
  log_out("random outside 0..1: %d", n);

  // The rest of the family: refusals without a crash.
  log_out("match_clear: %d dll_proc: %d dll_unload: %d dll_call: %d", match_clear(0), dll_proc(-1, "f"),
          dll_unload(300), dll_call(0));
  log_out("exec: %d shell: %d", exec(""), shell("open", "none.txt", 0));
  return 0;
}
