// The UI-thread request server: a window procedure in front of the frame window's own that serves
// the numbered requests script threads send, returning the serving function's result unchanged.
#pragma once

#include <cstdint>

#include "core/requests.h"
#include "platform/window.h"

LResult RequestWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Puts the server in front of the frame window's procedure (once) and takes it off again.
void InstallRequestServer();
void RemoveRequestServer();
bool IsRequestServerInstalled();
