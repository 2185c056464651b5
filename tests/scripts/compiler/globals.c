// expect: 0
#include "inc/check.h"
int later();
int gi = 5;
float gf = 1;
int gt = 2.7;
// Initialisers are cut to the type: 300 - 256 = 44 here, and 70000 - 65536 = 4464 for gs.
char gc = 300;
short gs = 70000;
// The empty place keeps its index and leaves arr[1] zero.
int arr[5] = { 1, , 3 };
int list[3] = { 7, 8, 9 };
char *msg = "text";
int *pgi = &gi;
int *parr = arr;
int (*fn)() = later;
int zero;
float fl[2] = { 1.5, 2 };
unsigned char ub[4] = { 255, 256, 1 };
// This n is separate from the one in counter2 and keeps its value between calls.
int counter() { static int n; n++; return n; }
int counter2() { static int n = 10; n++; return n; }
int later() { return 123; }
int main() {
  CHECK(1, gi == 5);
  CHECK(2, gf == 1.0);
  CHECK(3, gt == 2);
  CHECK(4, gc == 44);
  CHECK(5, gs == 4464);
  CHECK(6, arr[0] == 1 && arr[1] == 0 && arr[2] == 3 && arr[4] == 0);
  CHECK(7, list[0] + list[1] + list[2] == 24);
  CHECK(8, msg[0] == 't' && msg[3] == 't');
  CHECK(9, *pgi == 5 && pgi == &gi);
  CHECK(10, parr == arr && parr[2] == 3);
  CHECK(11, (*fn)() == 123);
  CHECK(12, zero == 0);
  CHECK(13, fl[0] == 1.5 && fl[1] == 2.0);
  CHECK(14, ub[0] == 255 && ub[1] == 0 && ub[2] == 1);
  counter(); counter();
  CHECK(15, counter() == 3);
  // && runs left to right, so the two calls give 11 and then 12.
  CHECK(16, counter2() == 11 && counter2() == 12);
  gi = 9;
  CHECK(17, *pgi == 9);
  return 0;
}
