// Sieve of Eratosthenes below 1000000, twice; the count of primes.
char flags[1000000];
int main() {
  int pass, i, j, count;
  for (pass = 0; pass < 2; pass++) {
    for (i = 0; i < 1000000; i++) flags[i] = 1;
    count = 0;
    for (i = 2; i < 1000000; i++) {
      if (flags[i]) {
        count++;
        for (j = i + i; j < 1000000; j += i) flags[j] = 0;
      }
    }
  }
  return count;
}
