// ginfo's record points into script memory: pixels and colours written through it read back with
// getpixel, at every depth that has whole-byte pixels.
#include "../../../scripts/include/builtins.h"

int info[6];

int main() {
  int *row;
  short *word;
  char *byte;
  int *table;
  int r;

  // Arguments are evaluated right to left: one call a statement where the order matters.
  r = galloc(10, 4, 3, 32);
  log_out("galloc %d ginfo %d", r, ginfo(10, info));
  log_out("size %d x %d x %d, row step %d", info[0], info[1], info[2], info[4]);
  // Pixel (2, 1): one row below the top row, two pixels in.
  row = info[3] + info[4];
  row[2] = 1193046;
  log_out("32-bit (2, 1): %06x", getpixel(10, 2, 1));

  galloc(11, 3, 3, 24);
  ginfo(11, info);
  byte = info[3] + 2 * info[4] + 3;
  byte[0] = 17;
  byte[1] = 34;
  byte[2] = 51;
  log_out("24-bit (1, 2): %06x, row step %d", getpixel(11, 1, 2), info[4]);

  galloc(12, 3, 2, 16);
  ginfo(12, info);
  word = info[3];
  word[1] = 31744;
  log_out("16-bit (1, 0): %06x", getpixel(12, 1, 0));

  // An 8-bit plane: the index through the top-row address, the colour through the table address.
  galloc(13, 5, 2, 8);
  ginfo(13, info);
  byte = info[3] + info[4];
  byte[4] = 200;
  table = info[5];
  table[200] = 11259375;
  log_out("8-bit (4, 1): %06x", getpixel(13, 4, 1));

  // An empty slot and a slot past the table: six zeros, result 1.
  info[0] = 7;
  info[3] = 7;
  r = ginfo(500, info);
  log_out("empty %d: %d %d %d %d %d %d", r, info[0], info[1], info[2], info[3], info[4], info[5]);
  log_out("past %d null %d", ginfo(1024, info), ginfo(10, 0));
  return 0;
}
