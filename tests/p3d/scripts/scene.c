// A frame built through the p3d builtins: a camera-facing square loaded from a model file, drawn
// flat, then textured, then lit by a light; the model's record read from script memory.
#include "../../../scripts/include/builtins.h"

float pos[3];
float ang[3];
float light[4];
int mat[3];

// Arguments are evaluated right to left: one call a statement where the order matters.
int frame(void* m) {
  int r;
  int drawn;
  p3d_clear();
  gclear(1, 0, 0);
  p3d_view(pos, ang);
  pos[2] = 10.0;
  r = p3d_setobj(m, pos, ang);
  pos[2] = 0.0;
  drawn = p3d_render();
  log_out("setobj %d render %d centre %06x corner %06x", r, drawn, getpixel(1, 32, 24), getpixel(1, 0, 0));
  return r;
}

int main() {
  void* m;
  int* rec;
  char* type;

  galloc(1, 64, 48, 32);
  galloc(2, 4, 4, 32);
  gclear(2, 0, 1193046);
  log_out("init %d", p3d_init(1, 256.0, 1.0, 0.0));
  m = p3d_load("square.p3m");
  log_out("missing %d", p3d_load("nothing.p3m"));
  rec = m;
  log_out("used %d vertices %d faces %d", rec[0] & 255, rec[3], rec[5]);

  // Flat colour under full ambient light.
  mat[0] = 16744512;
  log_out("material %d", p3d_material(m, 0, mat));
  log_out("env %d", p3d_env(1.0, 1.0, 1.0));
  frame(m);

  // Textured with the plane of slot 2; an empty slot gives no texture.
  log_out("empty texture %d", p3d_tex(3));
  log_out("texel %06x", getpixel(2, 0, 0));
  mat[1] = p3d_tex(2);
  mat[2] = 4;
  p3d_material(m, 0, mat);
  frame(m);

  // Flat again, dark ambient, one directional light straight ahead at half strength in red (127).
  mat[1] = 0;
  mat[2] = 0;
  mat[0] = 16777215;
  p3d_material(m, 0, mat);
  p3d_env(0.0, 0.0, 0.0);
  p3d_clear();
  light[2] = 0.5;
  log_out("light %d", p3d_light(light, 0.0, 0.0, 0.0));
  pos[2] = 10.0;
  p3d_setobj(m, pos, ang);
  pos[2] = 0.0;
  p3d_render();
  log_out("lit centre %06x", getpixel(1, 32, 24));

  log_out("free %d", p3d_free(m));
  log_out("again %d", p3d_free(m));
  log_out("setobj %d", p3d_setobj(m, pos, ang));
  log_out("uninit %d", p3d_uninit());
  log_out("render %d", p3d_render());
  // A position outside script memory stops the script.
  p3d_view(pos, 256);
  log_out("not reached");
  return 0;
}
