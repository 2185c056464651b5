// expect: 0
#define CHECK(n, c) if (!(c)) return n
int classify(int v) {
  int r = 0;
  switch (v) {
    case 1:
      r += 1;
    // Case 1 falls through to here, so classify(1) gives 1 + 10 = 11.
    case 2:
      r += 10;
      break;
    case 3: case 4:
      r = 34;
      break;
    default:
      r = -1;
  }
  return r;
}
int default_first(int v) {
  switch (v) {
    // default stands first but is taken only when no case matches, so 5 and 6 still reach their
    // own labels.
    default: return 100;
    case 5: return 5;
    case 6: return 6;
  }
  return 0;
}
int before_case(int v) {
  int r = 0;
  switch (v) {
    // Control jumps straight to a label, so the statements before the first case never run and
    // before_case(3) stays 0.
    r = 99;
    if (v) r = 98;
    case 1: r += 1; break;
    case 2: r += 2; break;
  }
  return r;
}
// Copies count elements by jumping into the middle of an unrolled loop. For 13, n is 2 and 13 % 8
// = 5: the first pass copies 5, the second 8, and 1 + ... + 13 = 91. count must be 1 to 20, since
// 0 would still copy 8 and more would overrun the arrays.
int duff(int count) {
  int from[20], to[20], i, n, sum;
  int *src, *dst;
  for (i = 0; i < 20; i++) { from[i] = i + 1; to[i] = 0; }
  src = from; dst = to;
  n = (count + 7) / 8;
  switch (count % 8) {
    case 0: do { *dst++ = *src++;
    case 7: *dst++ = *src++;
    case 6: *dst++ = *src++;
    case 5: *dst++ = *src++;
    case 4: *dst++ = *src++;
    case 3: *dst++ = *src++;
    case 2: *dst++ = *src++;
    case 1: *dst++ = *src++;
            } while (--n > 0);
  }
  sum = 0;
  for (i = 0; i < 20; i++) sum += to[i];
  return sum;
}
int nested(int a, int b) {
  switch (a) {
    case 1:
      switch (b) {
        case 1: return 11;
        case 2: return 12;
      }
      // Reached when the inner switch matches nothing, as in nested(1, 3).
      return 10;
    case 2:
      return 20;
  }
  return 0;
}
int main() {
  CHECK(1, classify(1) == 11);
  CHECK(2, classify(2) == 10);
  CHECK(3, classify(3) == 34 && classify(4) == 34);
  CHECK(4, classify(9) == -1);
  CHECK(5, default_first(5) == 5 && default_first(6) == 6 && default_first(7) == 100);
  CHECK(6, before_case(1) == 1 && before_case(2) == 2 && before_case(3) == 0);
  CHECK(7, duff(13) == 91);
  CHECK(8, duff(8) == 36 && duff(1) == 1);
  CHECK(9, nested(1, 1) == 11 && nested(1, 2) == 12 && nested(1, 3) == 10 && nested(2, 0) == 20 && nested(3, 0) == 0);
  return 0;
}
