// Heap sort of 200000 pseudo-random integers; a checksum of the sorted array.
int a[200000];

// Restores the max-heap in a[start..end], end inclusive, provided both subtrees below start are
// already heaps.
void sift(int start, int end) {
  int root, child, t;
  root = start;
  while (root * 2 + 1 <= end) {
    child = root * 2 + 1;
    if (child < end && a[child] < a[child + 1]) child++;
    if (a[root] >= a[child]) return;
    t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

int main() {
  int i, n, seed, t, sum;
  n = 200000;
  seed = 42;
  for (i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF;
    a[i] = seed;
  }
  // Index 99999 is the last with a child (199999); counting down from it has both subtrees ready
  // before each sift.
  for (i = n / 2 - 1; i >= 0; i--) sift(i, n - 1);
  for (i = n - 1; i > 0; i--) {
    t = a[0];
    a[0] = a[i];
    a[i] = t;
    sift(0, i - 1);
  }
  sum = 0;
  for (i = 0; i < n; i++) sum = (sum * 31 + (a[i] & 0xFFFF)) & 0xFFFFFF;
  return sum;
}
