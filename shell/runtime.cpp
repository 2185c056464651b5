/*
 * Starts and tears down the script runtime and manages the one block that extern variables share.
 * Starting first runs the whole teardown, which therefore also runs when nothing was started. The
 * extern block stands apart: neither start nor teardown allocates or frees it, so callers do that
 * themselves.
 */
#include "shell/runtime.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fs/pack_handle.h"
#include "graphics/core/font.h"
#include "graphics/core/page.h"
#include "graphics/filter/effect.h"
#include "graphics/p3d/p3d_state.h"
#include "graphics/sprite/sprite.h"
#include "net/net.h"
#include "platform/atomic_file.h"
#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "script/builtins/builtins_file.h"
#include "script/vm/call_builtin.h"
#include "script/vm/vm_state.h"
#include "shell/request_server.h"
#include "core/services.h"
#include "core/subsystem_services.h"

VmAddr g_extern_data = 0;
int g_extern_data_size = 0;

// Any old block is gone even when this fails. A size of 0 succeeds and leaves no block.
int AllocExternData(int bytes) {
  FreeExternData();
  if (bytes == 0) return 1;
  if (bytes < 0 || !ArenaInit()) return 0;
  VmAddr block = ArenaAlloc(static_cast<uint32_t>(bytes));
  if (!block) return 0;
  g_extern_data = block;
  g_extern_data_size = bytes;
  g_compile_extern_block = VmHost(block);
  g_compile_extern_block_size = bytes;
  return 1;
}

int FreeExternData() {
  if (g_extern_data) {
    // The compiler's pointer is cleared before the memory goes, so it doesn't outlast the block.
    g_extern_data_size = 0;
    g_compile_extern_block = nullptr;
    g_compile_extern_block_size = 0;
    ArenaFree(g_extern_data);
    g_extern_data = 0;
  }
  return 1;
}

int InitScriptRuntime() {
  TermScriptRuntime();
  ClearExportTable();
  // Raised before the request server goes in and lowered only after it comes off.
  g_builtin_lock_ready.store(1);
  InstallRequestServer();
  ResetDlls();
  InitGraphics();
  InitFonts();
  ResetPackHandles();
  InitSprites(-1);
  InstallBuiltinDispatcher();
  return 1;
}

int TermScriptRuntime() {
  ResetAllSprites();
  g_services.CloseMedia();
  g_services.FreeSoundSlot(-1);
  g_services.FreeMidi();
  g_services.StopCdAudio(0);
  NetClose();
  RegexEnd();
  CloseAllPackHandles();
  FreeFonts();
  TermGraphics();
  FreeAllDlls();
  DllProcsReset();
  TermRenderer();
  // Taken by reference, so the table's own slots become null and a repeated teardown frees nothing
  // twice.
  for (Effect*& effect : g_effects) {
    if (effect) FreeEffect(effect);
    effect = nullptr;
  }
  RemoveRequestServer();
  g_builtin_lock_ready.store(0);
  SysfileClose();
  FlushScriptFiles();
  return 1;
}
