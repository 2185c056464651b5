// The records of the shipped header have the sizes and offsets the builtins read and write.
#include "../../../scripts/include/builtins.h"

// Scripts written before the header named these themselves: the same definitions still compile.
#define VK_ESCAPE 27
#define VK_LEFT 37
#define BLT_SOURCE_ALPHA 7
#define SPF_CHANGED 0x0001

#define OFFSET(rec, field) ((int)&((rec*)0)->field)

int main() {
  RECT r;
  log_out("RECT %d POINT %d RGBQUAD %d BLITPARAM %d PLANEINFO %d FONTDESC %d", sizeof(RECT), sizeof(POINT),
          sizeof(RGBQUAD), sizeof(BLITPARAM), sizeof(PLANEINFO), sizeof(FONTDESC));
  log_out("SPRITE %d HITAREA %d KEYFRAME %d EFFECT %d MODEL %d LIGHT %d MATERIAL %d", sizeof(SPRITE),
          sizeof(HITAREA), sizeof(KEYFRAME), sizeof(EFFECT), sizeof(MODEL), sizeof(LIGHT), sizeof(MATERIAL));
  log_out("SYSTEMTIME %d FINDDATA %d DSFXCHORUS %d DSFXREVERB %d", sizeof(SYSTEMTIME), sizeof(FINDDATA),
          sizeof(DSFXCHORUS), sizeof(DSFXREVERB));
  log_out("SPRITE angle %d src %d blit %d next %d", OFFSET(SPRITE, angle), OFFSET(SPRITE, src), OFFSET(SPRITE, blit),
          OFFSET(SPRITE, next));
  log_out("HITAREA sprite %d FONTDESC height %d FINDDATA name %d", OFFSET(HITAREA, sprite), OFFSET(FONTDESC, height),
          OFFSET(FINDDATA, name));
  // A record a builtin fills reads through the header's fields.
  rc_set(&r, 1, 2, 3, 4);
  log_out("rect %d %d %d %d colour %x op %d", r.left, r.top, r.right, r.bottom, TEXT_COLOR(3, 1), BLT_SOURCE_ALPHA);
  return 0;
}
