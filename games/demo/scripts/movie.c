// Screen 8: a movie (MJPEG in AVI, made by tools/demoassets) played in a rectangle of the page.
int g_movie_rect[4];
int g_movie_open;

void enter_movie() {
  g_movie_open = media_open("movie\\clip.avi");
  if (!g_movie_open) {
    log_out("cannot open clip.avi");
    return;
  }
  media_repeat(1);
  rc_set(g_movie_rect, 160, 110, 480, 350);
  media_size(g_movie_rect);
  media_play();
}

void leave_movie() {
  if (g_movie_open) media_close();
  g_movie_open = 0;
}

void draw_movie(int t) {
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  gfill(PAGE, 154, 104, 332, 252, 0xFFFFD040);
  gfill(PAGE, 160, 110, 320, 240, 0xFF000000);
  font_use(FONT_UI);
  gtext(PAGE, 160, 370, INK_WHITE, "clip.avi：25 コマ／秒の MJPEG を繰り返し再生");
  gtext(PAGE, 160, 396, INK_GREY, "動画は書庫に入れず、ファイルのまま置きます");
}
