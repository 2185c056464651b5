// expect: 0
#include "inc/check.h"
// Counts the calls of where, so check 2 fails if += evaluates its left side twice.
int calls;
int *where(int *p) { calls++; return p; }
int main() {
  int a[4], i;
  char c[2];
  short s[2];
  float f;
  int *p;
  a[0] = a[1] = a[2] = a[3] = 0;
  i = 0;
  a[i++] += 5;
  CHECK(1, i == 1 && a[0] == 5 && a[1] == 0);
  *where(&a[1]) += 3;
  CHECK(2, calls == 1 && a[1] == 3);
  c[0] = 120;
  // 130 does not fit a signed char and wraps to 130 - 256 = -126.
  c[0] += 10;
  CHECK(3, c[0] == -126);
  s[1] = 1000;
  // 40000 wraps to 40000 - 65536 = -25536.
  s[1] *= 40;
  CHECK(4, s[1] == -25536);
  f = 1.5;
  f *= 2;
  CHECK(5, f == 3.0);
  f += 1;
  CHECK(6, f == 4.0);
  p = a;
  p += 2;
  *p = 9;
  CHECK(7, a[2] == 9);
  i = 7;
  i += 2.9;
  CHECK(8, i == 9);
  i = 3;
  CHECK(9, (i *= 4) == 12);
  return 0;
}
