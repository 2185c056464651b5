// The fopen family's streams as the runtime's end sees them.
#pragma once

// Writes out what the streams that scripts left open still hold in their buffers; a write that
// fails is said on stderr (and in the Debug Output), as no script is left to see a result. The
// streams stay open.
void FlushScriptFiles();
