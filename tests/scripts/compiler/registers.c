// expect: 0
#include "inc/check.h"
int one() { return 1; }
int two() { return 2; }
int id(int x) { return x; }
int main() {
  int a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
  CHECK(1, a - b - c - d - e - f == -19);
  // Each left operand waits while its right side is worked out, so many values are held at once.
  // From the inside out: -1, 5, -2, 4, -3.
  CHECK(2, a - (b - (c - (d - (e - f)))) == -3);
  CHECK(3, ((((((((a + b) * c) + d) * e) + f) * g) + h) * a) == 505);
  CHECK(4, a * (b + c * (d + e * (f + g * (h + a * (b + c))))) == 1469);
  CHECK(5, one() + two() == 3);
  CHECK(6, id(1) + id(2) * id(3) - id(4) == 3);
  CHECK(7, id(id(id(5))) == 5);
  CHECK(8, (a + (b + (c + (d + (e + (f + (g + (h + (a + (b + c)))))))))) == 42);
  CHECK(9, ((a + b) * (c + d)) + ((e + f) * (g + h)) == 186);
  // 3 * 7: one call's result has to survive the other call.
  CHECK(10, id(a + b) * id(c + d) == 21);
  return 0;
}
