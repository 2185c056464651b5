
/* Mixes static storage with shift assignments; main returns 80 + 5 + 1 + 0 = 86. */
static int s;
int f(int x) {
  static int count;
  count += 1;
  x <<= 2;
  x >>= 1;
  return (x << 3) + (x >> 1) + count + s;
}
int main() { return f(5); }
