// Uses every family of the builtins that need no later subsystem and prints what they give.
#include "../../../scripts/include/builtins.h"

char buf[256];
char tmp[64];
// Has the layout of WIN32_FIND_DATA, with the low size word at byte 32 and the name at byte 44,
// which main reads by offset.
char rec[320];
int rc[4];
int rc2[4];
int keys[12];

int main() {
  int n, h, re, region, ok;
  int *r;
  int *beg;
  char *s;
  char *p;
  float f;

  // Strings: "\130\160" is one double-byte character.
  strcpy(buf, "Hello");
  strcat(buf, ", \130\160!");
  log_out("strings: %s len=%d chars=%d", buf, strlen(buf), strclen(buf));
  // 33440 is 130 * 256 + 160, the two bytes as one character code, lead byte first. The character
  // starts at offset 7.
  log_out("strchr: %d", strchr(buf, 33440) - buf);
  strupr(buf);
  log_out("upper: %s", buf);
  // %e takes two ints, low word first: 0 and 1072693248 (0x3FF00000) make the double 1.0.
  sprintf(tmp, "%05d|%-4s|%x|%e", 42, "ab", 255, 0, 1072693248);
  log_out("sprintf: %s", tmp);
  strcpy(buf, "a,b,,c");
  s = strtok(buf, ",");
  // Empty fields are skipped, so "a,b,,c" gives three tokens. The null argument goes on in buf,
  // which must stay untouched until the loop ends.
  while (s) {
    log_out("token: %s", s);
    s = strtok(0, ",");
  }
  log_out("strtol: %d strcmp: %d %d", strtol("  -123xyz", 0, 10), strcmp("abc", "abd"), strcmpi("ABC", "abc"));
  log_out("hash32: %08x", hash32("abc"));
  splitpath("C:\\games\\save.dat", tmp, buf, 0, 0);
  log_out("splitpath: %s %s", tmp, buf);

  // Memory.
  p = malloc(16);
  memset(p, 65, 15);
  p[15] = 0;
  memcpy(p, "xy", 2);
  log_out("memory: %s cmp=%d", p, memcmp("abc", "abd", 3));
  free(p);

  // Maths, tables and random numbers.
  srand(4357);
  // The last argument is evaluated first, so the second number printed is the first one drawn.
  log_out("rand: %d %d", rand(), rand());
  log_out("tables: %d %d %d %d %d", tsin(512), tcos(1024), tatan(-5, -1), abs(-7), sgn(-3));
  f = sqrt(2.0);
  ftoa(tmp, f);
  log_out("sqrt: %s", tmp);
  ftoa(tmp, linear(0.0, 10.0, 0.25));
  log_out("linear: %s", tmp);

  // Keyframes: the parabola 1 + x + x * x through three keys.
  kf_setkey(keys, 0.0, 1.0);
  kf_setkey(keys + 4, 1.0, 3.0);
  kf_setkey(keys + 8, 2.0, 7.0);
  kf_calc(keys, 3);
  ftoa(tmp, kf_getkey(keys, 3, 0.5, 4));
  log_out("keyframes: %s index=%d", tmp, kf_getindex(keys, 3, 1.5));

  // Rectangles.
  rc_set(rc, 0, 0, 10, 10);
  rc_setwh(rc2, 5, 5, 10, 10);
  // rc2 is 5, 5, 15, 15, so the overlap is 5, 5, 10, 10. rc is both a source and the result.
  ok = rc_intersect(rc, rc, rc2);
  log_out("rect: %d %d %d %d %d in=%d", ok, rc[0], rc[1], rc[2], rc[3], rc_in(rc, 10, 5));

  // Files in text mode, a search, INI.
  h = fopen("out.txt", "w");
  fputs("line1\nline2\n", h);
  fclose(h);
  log_out("file_size: %d", file_size("out.txt"));
  h = fopen("out.txt", "r");
  fgets(buf, 256, h);
  n = strlen(buf);
  log_out("fgets: %d", n);
  fclose(h);
  h = find_first("*.txt", rec);
  log_out("find: %s %d", rec + 44, *(int *)(rec + 32));
  find_close(h);
  ini_seti("Save", "Level", 12, "test.ini");
  // Section and key differ in case from those written, so only a lookup that ignores case gives 12
  // and not the default 0.
  log_out("ini: %d", ini_geti("save", "LEVEL", 0, "test.ini"));
  file_delete("out.txt");
  log_out("deleted: %d", file_check("out.txt"));

  // Regular expressions and the region read back.
  re = reg_new("([0-9]+)");
  region = match_new();
  n = reg_search(re, "ab123c", 6, 0, 6, region);
  // The region is read as raw ints: word 1 is the group count, word 2 a pointer to the start
  // offsets, where group 1 (the digits) starts at 2. This has to come before match_free.
  r = region;
  beg = r[2];
  log_out("regex: %d groups=%d beg=%d", n, r[1], beg[1]);
  match_free(region);
  reg_free(re);

  // Checksums and pack files.
  log_out("crc: %08x %08x", crc16("123456789", 9), crc32("123456789", 9));
  pack_save("p.acp", "hello", 5);
  h = pack_open("p.acp");
  n = pack_read(h, tmp, 5);
  tmp[n] = 0;
  log_out("pack: %d %s size=%d", h > 0, tmp, pack_size(h));
  pack_close(h);
  return 0;
}
