// expect: 55
int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
int ack(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}
int main() {
  // For m = 2 the function equals 2 * n + 3, hence 9.
  if (ack(2, 3) != 9) return -1;
  return fib(10);
}
