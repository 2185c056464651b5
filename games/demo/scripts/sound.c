// Screen 7: sound effects (one with an echo) and MIDI music played through the SoundFont.
#define SND_CHIME 0
#define SND_POP   1

// The echo: wet/dry mix and feedback in percent, left and right delays in ms, then pan delay.
float g_echo[5];
int g_sound_loaded;

void enter_sound() {
  if (!g_sound_loaded) {
    if (!snd_load(SND_CHIME, "data\\chime.wav")) log_out("cannot load chime.wav");
    if (!snd_load(SND_POP, "data\\pop.wav")) log_out("cannot load pop.wav");
    g_echo[0] = 50.0;
    g_echo[1] = 40.0;
    g_echo[2] = 180.0;
    g_echo[3] = 260.0;
    g_echo[4] = 0.0;
    snd_setecho(SND_CHIME, g_echo);
    if (!midi_load("data\\song.mid")) log_out("cannot load song.mid");
    midi_repeat(1);
    g_sound_loaded = 1;
  }
  if (!midi_isplay()) midi_play(0);
  snd_play(SND_CHIME, 0);
}

void sound_keys() {
  if (pressed(VK_SPACE)) snd_play(SND_CHIME, 0);
  if (pressed(VK_RETURN)) snd_play(SND_POP, 0);
  if (pressed('M')) {
    if (midi_isplay()) {
      midi_stop(0);
    } else {
      midi_play(0);
    }
  }
}

void draw_sound(int t) {
  int i;
  int h;
  int pts[8];
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  // A speaker and a row of level bars.
  gfill(PAGE, 60, 150, 40, 60, 0xFFE0E0E0);
  pts[0] = 100; pts[1] = 150;
  pts[2] = 150; pts[3] = 110;
  pts[4] = 150; pts[5] = 250;
  pts[6] = 100; pts[7] = 210;
  gpoly(PAGE, pts, 4, 0xFFE0E0E0);
  for (i = 0; i < 16; i++) {
    h = 20 + (tsin(t * (7 + i) + i * 300) + 65536) * 50 / 65536;
    gfill(PAGE, 190 + i * 24, 260 - h, 18, h, 0xD040C0FF);
    gfill(PAGE, 190 + i * 24, 262, 18, h / 3, 0x5040C0FF);
  }
  font_use(FONT_UI);
  gtext(PAGE, 60, 320, INK_WHITE, "Space：チャイム（エコー付き）");
  gtext(PAGE, 60, 346, INK_WHITE, "Enter：ポン");
  gtext(PAGE, 60, 372, INK_WHITE, "M：ＭＩＤＩ曲の再生と停止");
  font_use(FONT_SMALL);
  gtext(PAGE, 60, 404, INK_GREY, "song.mid は SoundFont（timgm6mb）で演奏します。音はすべて tools/demoassets の合成です");
}
