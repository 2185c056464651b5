// One call or more of every family of builtins the headless runtime can answer, each through the
// dispatcher, each with a result that a missing or misplaced handler (which gives 0) could not
// give. Sound, music, CD and movies have their own scripts.
// Run from a scratch folder that holds a copy of the shipped header.
#include "builtins.h"

int jb[16];
int rc[4];
int info[16];
int param[3];
char buf[300];
int t[8];
int worker_runs;

int worker(int n) {
  worker_runs = n;
  return 0;
}

int main() {
  int v, h, e;
  float f;
  char* p;
  // Context: setjmp gives 0 first, then what longjmp passes.
  v = setjmp(jb);
  if (v == 0) longjmp(jb, 7);
  log_out("context: %d", v);
  // Threads: a thread runs and ends; sleep yields meanwhile.
  h = thd_begin(worker, 5, 0, 0);
  for (v = 0; v < 1000 && worker_runs == 0; v++) sleep(1);
  log_out("threads: %d %d", h > 0, worker_runs);
  // Graphics core: a plane, a fill, a pixel, its record, a copy to another plane.
  log_out("galloc: %d", galloc(5, 8, 8, 32));
  gfill(5, 0, 0, 8, 8, 0xFF123456);
  log_out("getpixel: %06x", getpixel(5, 3, 3));
  log_out("ginfo: %d", ginfo(5, info));
  log_out("ginfo width: %d", info[1]);
  galloc(6, 8, 8, 32);
  param[0] = 0xFF0000;
  rc_set(rc, 0, 0, 8, 8);
  v = gcopy(6, 0, 0, 5, rc, param);
  log_out("gcopy: %d %06x", v, getpixel(6, 3, 3));
  log_out("hsv: %06x", hsvtorgb(rgbtohsv(0xFF0000)));
  // Palette.
  pal_set(3, 0x102030);
  log_out("palette: %06x", pal_get(3));
  // Filters and effects.
  log_out("monotone: %d", monotone(5, rc, 0, 0xFFFFFF));
  e = ef_init(0, 6, rc, 5, rc);
  log_out("ef_init: %d", e != 0);
  log_out("ef_free: %d", ef_free(0));
  // Sprites and hit areas.
  log_out("sp_init: %d", sp_init(-1));
  log_out("sp_set: %d", sp_set(0, 0, 1, 2, 5, rc, param) != 0);
  log_out("hit_init: %d", hit_init(-1));
  // Pages, text, fonts, dirty rectangles.
  log_out("vpage: %d", vpage(5));
  log_out("apage: %d", apage(6));
  log_out("font_list: %d", font_list(buf, 300) > 0);
  log_out("drt_init: %d", drt_init());
  // 3D.
  log_out("p3d_init: %d", p3d_init(6, 1.0, 1.0, 1000.0));
  log_out("p3d_uninit: %d", p3d_uninit());
  // INI files.
  ini_seti("Save", "Level", 12, "fam.ini");
  log_out("ini: %d", ini_geti("save", "LEVEL", 0, "fam.ini"));
  file_delete("fam.ini");
  // Clock.
  setcount(2, 5000);
  log_out("count: %d", getcount(2) >= 5000);
  log_out("gettime: %d", gettime(t));
  // Maths and keyframes.
  v = bezier(0.0, 10.0, 20.0, 0.5);
  log_out("bezier: %d", v);
  // Maths, strings (with a variable argument list), script memory, rectangles, expressions.
  f = sqrt(16.0);
  v = f;
  f = pow(2.0, 10.0);
  h = f;
  log_out("maths: %d %d %d %d", abs(-5), sgn(-9), v, h);
  v = sprintf(buf, "%d-%s-%x", 12, "ab", 255);
  log_out("sprintf: %d %s %d %d", v, buf, strlen(buf), strcmp("a", "b") < 0);
  p = malloc(16);
  memset(p, 7, 16);
  v = p[15];
  h = memcmp(p, p + 1, 8);
  log_out("memory: %d %d %d", v, h, free(p));
  log_out("rect: %d %d", rc_in(rc, 3, 3), rc_in(rc, 8, 3));
  e = reg_new("b+");
  log_out("regex: %d", reg_match(e, "abbbc", 5, 1, 0));
  reg_free(e);
  // Files and folders, system.
  log_out("dir_getcur: %d", dir_getcur(buf) > 0);
  log_out("getsystem: %d", getsystem("width") > 0);
  // Network and plug-ins, with nothing open.
  log_out("net: %d %d", net_state(), net_send(0, buf, 4));
  log_out("dll_load: %d", dll_load("no_such_library.so"));
  log_out("log_clear: %d", log_clear());
  return 0;
}
