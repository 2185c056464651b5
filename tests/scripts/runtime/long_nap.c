// Sleeps 400 ms, says so in a shared extern word, and sleeps on far longer (the test ends it).
#include "../../../scripts/include/builtins.h"

extern int counter;
extern int quit;

int main() {
  counter = 1;
  sleep(400);
  counter = 2;
  sleep(100000);
  return 7;
}
