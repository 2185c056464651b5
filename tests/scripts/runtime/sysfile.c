// Registers a global array of this script as the system file and changes it before ending: the
// write-back at exit must still see the last contents after the program block is gone.
#include "../../../scripts/include/builtins.h"

char save[16];

int main() {
  log_out("nothing registered: %d %d", sysio(1), sysio(0));
  log_out("size 0: %d, null block: %d", sysfile("save.dat", save, 0), sysfile("save.dat", 0, 16));
  log_out("still nothing: %d", sysio(1));
  log_out("missing file: %d", sysfile("save.dat", save, 16));
  strcpy(save, "first");
  log_out("write %d", sysio(1));
  strcpy(save, "changed");
  log_out("read back %d: %s", sysio(0), save);
  strcpy(save, "last words");
  return 0;
}
