// Each check returns its number from main when it fails; 0 means every check passed.
#define CHECK(n, cond) \
  if (!(cond)) return n
