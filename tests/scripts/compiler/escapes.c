// expect: 0
#include "inc/check.h"
int main() {
  char *s = "a\tb\n\\\"";
  CHECK(1, '\101' == 'e');
  // A leading 0 makes the digits octal (101 octal is 65); without it they are decimal.
  CHECK(2, '\0101' == 'A');
  CHECK(3, '\x41' == 'A');
  CHECK(4, '\300' == 44);
  CHECK(5, 'A' == 65 && '\n' == 10 && '\0' == 0);
  CHECK(6, s[1] == 9 && s[3] == 10 && s[4] == '\\' && s[5] == '"');
  // \x takes two digits at most, which leaves 0x41, '4' and the terminator.
  CHECK(7, sizeof("\x414") == 3);
  CHECK(8, '\q' == 'q');
  CHECK(9, "ab" "cd"[3] == 'd');
  CHECK(10, sizeof("ab" "cd") == 5);
  return 0;
}
