// Screen 6: the 3D renderer with the demo's own models: a cube, textured on three sides, and a
// Gouraud-shaded torus, under an ambient and a directional light.
#define MODE_FLAT     0
#define MODE_GOURAUD  1
#define MODE_TEXTURED 4

void* g_cube;
void* g_torus;
int g_material[3];  // colour 0x00RRGGBB, texture (p3d_tex), drawing mode
float g_cam_pos[3];
float g_cam_ang[3];
float g_obj_pos[3];
float g_obj_ang[3];
float g_light[4];  // blue, green, red intensities; the type (0 directional) in the last word

void enter_3d() {
  int side;
  galloc(SCENE3D, WIDTH, HEIGHT - 58, PAGE_BITS);
  // A texture is copied byte for byte: it must have the target's bit count.
  galloc(TEXTURE, 256, 128, PAGE_BITS);
  gclear(TEXTURE, 0, 0x3050A0);
  gcopy(TEXTURE, 0, 0, LOGO, 0, g_alpha_blit);
  // Focal length in pixels, near plane; models load after p3d_init, which frees them.
  p3d_init(SCENE3D, 420.0, 0.5, 0.0);
  g_cube = p3d_load("data\\cube.p3m");
  g_torus = p3d_load("data\\torus.p3m");
  if (!g_cube || !g_torus) log_out("cannot load the models");
  for (side = 0; side < 6; side++) {
    // Of each pair of opposite sides one is textured, so every view shows both kinds.
    if (side == 0 || side == 3 || side == 4) {
      g_material[0] = 0xFFFFFF;
      g_material[1] = p3d_tex(TEXTURE);
      g_material[2] = MODE_TEXTURED;
    } else {
      g_material[0] = 0x40A0FF;
      g_material[1] = 0;
      g_material[2] = MODE_FLAT;
    }
    if (g_cube) p3d_material(g_cube, side, g_material);
  }
  g_material[0] = 0xFF9040;
  g_material[1] = 0;
  g_material[2] = MODE_GOURAUD;
  if (g_torus) p3d_material(g_torus, 0, g_material);
}

void leave_3d() {
  p3d_uninit();
  gfree(SCENE3D);
  gfree(TEXTURE);
}

void draw_3d(int t) {
  float a;
  a = (float)t;
  gclear(SCENE3D, 0, 0x0C1428);
  p3d_clear();
  p3d_view(g_cam_pos, g_cam_ang);
  p3d_env(0.25, 0.25, 0.3);
  g_light[0] = 1.0;
  g_light[1] = 1.0;
  g_light[2] = 1.0;
  // Travels to the right and down: lit from the upper left.
  p3d_light(g_light, 0.5, 0.6, 0.0);
  g_obj_pos[0] = -1.7;
  g_obj_pos[1] = 0.0;
  g_obj_pos[2] = 6.0;
  g_obj_ang[0] = a * 0.021 + 0.4;
  g_obj_ang[1] = a * 0.033 + 0.3;
  g_obj_ang[2] = 0.0;
  if (g_cube) p3d_setobj(g_cube, g_obj_pos, g_obj_ang);
  g_obj_pos[0] = 1.8;
  g_obj_ang[0] = a * 0.027 + 0.8;
  g_obj_ang[1] = 0.0;
  g_obj_ang[2] = a * 0.017;
  if (g_torus) p3d_setobj(g_torus, g_obj_pos, g_obj_ang);
  p3d_render();
  gcopy(PAGE, 0, 30, SCENE3D, 0, 0);
  font_use(FONT_SMALL);
  gtext(PAGE, 12, 36, INK_GREY, "cube.p3m ‚Æ torus.p3m ‚Í tools/demoassets ‚ªì‚Á‚½ƒ‚ƒfƒ‹‚Å‚·");
}
