// Eight threads call builtins at once, each family its own way: pure functions (abs, sqrt) run
// side by side; the shared random generator (rand) and the readers of engine state (getpixel,
// strtof with its one result word) one at a time; the builtins that write script memory (sprintf,
// strcpy, memcpy, memset) into each thread's own buffers, side by side. Every result is checked where it is made; the numbers the threads drew must be the
// first ones of the sequence, each once.
#include "../../../scripts/include/builtins.h"

int done[8];
int wrong[8];
int drawn[16000];
char texts[512];
char copies[512];

int worker(int id) {
  int i, x, y, v;
  float f, g;
  char* text;
  char* copy;
  text = texts + id * 64;
  copy = copies + id * 64;
  for (i = 0; i < 2000; i++) {
    drawn[id * 2000 + i] = rand();
    v = abs(i - 1000);
    if (v != (i < 1000 ? 1000 - i : i - 1000)) wrong[id]++;
    f = i;
    g = sqrt(f * f);
    if (g != f) wrong[id]++;
    x = i & 15;
    y = id;
    if (getpixel(1, x, y) != y * 16 + x + 1) wrong[id]++;
    sprintf(copy, "%d", i);
    if (strtof(copy, 0) != f) wrong[id]++;
    sprintf(text, "%d:%d", id, i);
    memset(copy, 'x', 63);
    strcpy(copy, text);
    if (strcmp(copy, text) != 0) wrong[id]++;
    memcpy(copy + 32, text, strlen(text) + 1);
    if (strcmp(copy + 32, text) != 0) wrong[id]++;
  }
  done[id] = 1;
  return 0;
}

int main() {
  int i, x, y, sum, mix, want_sum, want_mix, v, all;
  galloc(1, 16, 8, 32);
  for (y = 0; y < 8; y++)
    for (x = 0; x < 16; x++) gfill(1, x, y, 1, 1, 0xFF000000 | (y * 16 + x + 1));
  srand(777);
  for (i = 1; i < 8; i++) thd_begin(worker, i, 0, 0);
  worker(0);
  all = 0;
  while (all == 0) {
    all = 1;
    for (i = 0; i < 8; i++)
      if (done[i] == 0) all = 0;
    if (all == 0) sleep(1);
  }
  sum = 0;
  mix = 0;
  for (i = 0; i < 16000; i++) {
    sum += drawn[i];
    mix ^= drawn[i] * 0x9E3779B1;
  }
  srand(777);
  want_sum = 0;
  want_mix = 0;
  for (i = 0; i < 16000; i++) {
    v = rand();
    want_sum += v;
    want_mix ^= v * 0x9E3779B1;
  }
  v = 0;
  for (i = 0; i < 8; i++) v += wrong[i];
  log_out("sequence: %d %d", sum == want_sum, mix == want_mix);
  log_out("wrong results: %d", v);
  gfree(1);
  return 0;
}
