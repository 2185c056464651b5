// Stand-ins for the rotating blits until they land; the real definitions replace these.
#include "graphics/blit/rotate_blit.h"

__attribute__((weak)) int RotateBlit(Plane*, const RECT*, Plane*, const RECT*, Plane*, const BlitParam*, int) { return 0; }
__attribute__((weak)) int RotateBlitSmooth(Plane*, const RECT*, Plane*, const RECT*, Plane*, const BlitParam*, int) {
  return 0;
}
