// expect: 0
#include "inc/check.h"
#include "inc/values.h"
#include "INC/VALUES.H"
#include "inc/Check.h"
#define TEN 10
#define ADD(a, b) ((a) + (b))
#define MUL(a,b) ((a)*(b))
#define CAT(n) var##n
#define LEN(s) sizeof(s)
#define SQUARE(x) ((x) * (x))
#define SETTWO(v) v = 2
#define LONGMACRO(a, b, c) \
  ((a) * 100 + \
   (b) * 10 + (c))
int var1 = 11;
int var2 = 22;
int main() {
  int x = 3, v;
  CHECK(1, TEN == 10);
  CHECK(2, ADD(2, 3) == 5);
  CHECK(3, MUL(ADD(1, 2), 4) == 12);
  CHECK(4, CAT(1) == 11 && CAT(2) == 22);
  // The comma inside the string does not split the argument: three characters and a terminator.
  CHECK(5, LEN("a,b") == 4);
  CHECK(6, SQUARE(x + 1) == 16);
  CHECK(7, VALUE_A + VALUE_B == 30);
  CHECK(8, LONGMACRO(1, 2, 3) == 123);
  SETTWO(v);
  CHECK(9, v == 2);
  // The inner parentheses keep 1, 2 as one argument, and the comma operator yields 2.
  CHECK(10, ADD((1, 2), 3) == 5);
  // values.h is named twice above, in different case, yet its global is defined once.
  CHECK(11, include_count == 1);
  return 0;
}
