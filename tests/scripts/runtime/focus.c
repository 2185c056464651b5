// Counts in a shared extern word until told to quit (the test reads and writes the words).
#include "../../../scripts/include/builtins.h"

extern int counter;
extern int quit;

int main() {
  while (quit == 0) {
    counter = counter + 1;
    sleep(0);
  }
  return 7;
}
