// Float arithmetic: escape iterations over a 320 x 240 grid of the plane (at most 100 each).
int main() {
  int x, y, it, total;
  float cr, ci, zr, zi, t;
  total = 0;
  for (y = 0; y < 240; y++) {
    for (x = 0; x < 320; x++) {
      cr = x * 0.009375 - 2.0;
      ci = y * 0.01 - 1.2;
      zr = 0.0;
      zi = 0.0;
      it = 0;
      while (it < 100 && zr * zr + zi * zi < 4.0) {
        t = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = t;
        it++;
      }
      total += it;
    }
  }
  return total;
}
