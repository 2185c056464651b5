// expect: 0
#include "inc/check.h"
int main() {
  int i, j, n, sum;
  sum = 0;
  for (i = 0; i < 5; i++)
    for (j = 0; j < 5; j++) {
      if (j == 3) break;
      if (i == j) continue;
      sum += i * 10 + j;
    }
  // j stops at 2 and skips i, so the rows add 3, 22, 41, 93 and 123.
  CHECK(1, sum == 282);
  n = 0;
  i = 0;
  // continue goes back to the loop test, so only the even values 2 to 10 are added.
  while (i < 10) { i++; if (i % 2) continue; n += i; }
  CHECK(2, n == 30);
  n = 0;
  do n++; while (n < 7);
  CHECK(3, n == 7);
  n = 0;
  do { n++; if (n == 3) break; } while (1);
  CHECK(4, n == 3);
  i = 0;
  while (i < 100) i += 7;
  CHECK(5, i == 105);
  i = 0;
  while (++i < 50);
  CHECK(6, i == 50);
  n = 0;
  for (i = 0; i < 10;) { i++; if (i > 5) continue; n++; }
  CHECK(7, n == 5);
  n = 0;
  for (;;) { if (++n == 4) break; }
  CHECK(8, n == 4);
  n = 0;
  i = 0;
again:
  n += 2;
  if (++i < 5) goto again;
  CHECK(9, n == 10);
  goto skip;
  n = 100;
skip:
  CHECK(10, n == 10);
  n = 0;
  // The goto leaves both loops at once, in the first row, after j = 0 and 1 were counted.
  for (i = 0; i < 3; i++) { for (j = 0; j < 3; j++) { if (j == 2) goto out; n++; } }
out:
  CHECK(11, n == 2);
  n = 0;
  while (0) n = 5;
  CHECK(12, n == 0);
  for (i = 0, j = 10; i < j; i++, j--) n++;
  CHECK(13, n == 5);
  return 0;
}
