// Names the system file, then changes the current folder: sysio and the write-back at exit must
// go on using the file sysfile named, not a file of the same name in the new folder.
#include "../../../scripts/include/builtins.h"

char save[16];

int main() {
  log_out("read at start %d: %s", sysfile("save.dat", save, 16), save);
  strcpy(save, "before");
  log_out("write %d", sysio(1));
  log_out("into sub %d", dir_setcur("sub"));
  log_out("read back %d: %s", sysio(0), save);
  strcpy(save, "after");
  log_out("write %d", sysio(1));
  strcpy(save, "garbage");
  log_out("read back %d: %s", sysio(0), save);
  strcpy(save, "at close");
  return 0;
}
