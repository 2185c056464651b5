// Loading plug-in libraries (.so files whose functions take and return 32-bit words).
#pragma once

struct PlatformLibrary;
using LibraryHandle = PlatformLibrary*;

LibraryHandle LoadPlatformLibrary(const char* sjis_path);
void FreePlatformLibrary(LibraryHandle lib);
void* GetPlatformLibrarySymbol(LibraryHandle lib, const char* name);
