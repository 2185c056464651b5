// String building through memory: the decimal texts of 1 .. 200000 joined with commas into one
// buffer, then a hash over its bytes.
char text[1400000];
char digits[16];
int main() {
  int k, v, n, len, i, h;
  len = 0;
  for (k = 1; k <= 200000; k++) {
    v = k;
    n = 0;
    while (v > 0) {
      digits[n++] = '0' + v % 10;
      v = v / 10;
    }
    while (n > 0) text[len++] = digits[--n];
    text[len++] = ',';
  }
  h = 0;
  for (i = 0; i < len; i++) h = h * 31 + text[i];
  return h & 0x7FFFFFFF;
}
