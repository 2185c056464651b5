// The engine's own message box: caption, text and buttons drawn with the engine's fonts, so
// Japanese text reads the same under any X server; centred on its owner (or the screen) and
// operated with the keyboard (arrows and Tab move, Enter and Space press, Esc cancels, Y and N
// answer) or the mouse.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window.h"

// Shows the box modally on the UI thread; returns the button's id, or 0 when the box cannot open.
// Installed as the platform's message-box drawer at start-up.
int ShowEngineMessageBox(WindowHandle owner, const char* sjis_text, const char* sjis_caption, uint32_t flags);

// Closes every open box as its close box would (UI thread): for a close that no longer waits for
// the player's answer.
void CloseEngineMessageBoxes();

// The window class of the box, and a copy of what the open box shows (tests); false without one.
extern const char kEngineMessageBoxClass[];
bool SnapshotEngineMessageBox(std::vector<uint32_t>* pixels, int* width, int* height);
