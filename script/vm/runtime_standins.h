// Stand-ins for what the runtime's start and end call in subsystems not built yet (sprites,
// sprites, filters and effects). They are weak: the subsystem's own
// definitions replace them. Delete each once its subsystem has landed.
#pragma once

struct Effect;

int InitSprites(int layer_mask);
void ResetAllSprites();
int CountSprites();
int FreeEffect(Effect* effect);
extern Effect* g_effects[8];
