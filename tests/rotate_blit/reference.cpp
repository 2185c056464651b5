// The per-pixel reference of the blit tests, built into this test program as well.
#include "../blit/reference.cpp"
