// Four threads call builtins at once: pure ones (abs, sqrt) run side by side, the shared random
// number generator one call at a time. The 80000 numbers the threads drew must be the first 80000
// of the sequence, each once (sums and a checksum against a sequential draw after them).
#include "../../../scripts/include/builtins.h"

int drawn[80000];
int done[4];
int wrong[4];

int worker(int id) {
  int i, v;
  float f, g;
  for (i = 0; i < 20000; i++) {
    drawn[id * 20000 + i] = rand();
    v = abs(i - 10000);
    if (v != (i < 10000 ? 10000 - i : i - 10000)) wrong[id]++;
    f = i;
    g = sqrt(f * f);
    if (g != f) wrong[id]++;
  }
  done[id] = 1;
  return 0;
}

int main() {
  int i, sum, mix, want_sum, want_mix, v;
  srand(12345);
  for (i = 1; i < 4; i++) thd_begin(worker, i, 0, 0);
  worker(0);
  while (done[1] == 0 || done[2] == 0 || done[3] == 0) sleep(1);
  sum = 0;
  mix = 0;
  for (i = 0; i < 80000; i++) {
    sum += drawn[i];
    mix ^= drawn[i] * 0x9E3779B1;
  }
  srand(12345);
  want_sum = 0;
  want_mix = 0;
  for (i = 0; i < 80000; i++) {
    v = rand();
    want_sum += v;
    want_mix ^= v * 0x9E3779B1;
  }
  log_out("sequence: %d %d", sum == want_sum, mix == want_mix);
  log_out("pure results wrong: %d", wrong[0] + wrong[1] + wrong[2] + wrong[3]);
  return 0;
}
