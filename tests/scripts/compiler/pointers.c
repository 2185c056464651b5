// expect: 0
#include "inc/check.h"
int twice(int x) { return x * 2; }
// The empty parameter list lets twice be passed although it takes an int.
int apply(int (*f)(), int v) { return (*f)(v); }
int grid[3][4];
int main() {
  int a[10], i, *p, *q, **pp;
  char *s;
  int (*fp)();
  for (i = 0; i < 10; i++) a[i] = i * i;
  p = a;
  CHECK(1, *p == 0 && *(p + 3) == 9 && p[4] == 16);
  q = &a[6];
  // Pointer subtraction counts elements, not bytes.
  CHECK(2, q - p == 6);
  CHECK(3, *q == 36 && q[-1] == 25);
  p++;
  CHECK(4, *p == 1);
  p += 2;
  CHECK(5, *p == 9);
  p -= 1;
  CHECK(6, *p == 4);
  // p stands at a[2] by now (0 + 1 + 2 - 1), so the write through pp changes that element.
  pp = &p;
  CHECK(7, **pp == 4);
  **pp = 77;
  CHECK(8, a[2] == 77);
  s = "hello";
  CHECK(9, s[0] == 'h' && s[4] == 'o' && s[5] == 0);
  CHECK(10, sizeof("abc") == 4);
  CHECK(11, sizeof(a) == 40);
  fp = twice;
  CHECK(12, (*fp)(21) == 42);
  CHECK(13, apply(twice, 5) == 10);
  // Row i / 4, column i % 4: 11 lands in grid[2][3].
  for (i = 0; i < 12; i++) grid[i / 4][i % 4] = i;
  CHECK(14, grid[2][3] == 11 && grid[1][0] == 4);
  CHECK(15, sizeof(grid) == 48 && sizeof(grid[0]) == 16);
  p = &i;
  *p = 5;
  CHECK(16, i == 5);
  CHECK(17, p > (int *)0);
  i = 0x4142;
  // The low byte, 0x42, is stored first on a little-endian machine.
  CHECK(18, *(char *)&i == 0x42);
  s = "xyz";
  i = 0;
  while (*s) { i++; s++; }
  CHECK(19, i == 3);
  return 0;
}
