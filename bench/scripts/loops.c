// Nested loops over arrays: a 120 x 120 integer matrix product; a checksum of the result.
int a[14400];
int b[14400];
int c[14400];
int main() {
  int i, j, k, n, sum;
  n = 120;
  for (i = 0; i < n * n; i++) {
    a[i] = i % 17 - 8;
    b[i] = i % 13 - 6;
  }
  for (i = 0; i < n; i++) {
    for (j = 0; j < n; j++) {
      sum = 0;
      for (k = 0; k < n; k++) sum += a[i * n + k] * b[k * n + j];
      c[i * n + j] = sum;
    }
  }
  sum = 0;
  for (i = 0; i < n * n; i++) sum = sum * 31 + c[i];
  return sum & 0x7FFFFFFF;
}
