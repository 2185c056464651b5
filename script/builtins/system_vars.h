// The 19 system variables that getsystem reads and setsystem partly writes.
#pragma once

#include <cstdint>

constexpr int kSystemVarCount = 19;
extern const char* const g_system_names[kSystemVarCount];

// Index of a name (ASCII case-insensitive), or -1.
int FindSystemVar(const char* name);
int GetSystemVar(int index);
int SetSystemVar(int index, int value);

int32_t bi_getsystem(int32_t* args);
int32_t bi_setsystem(int32_t* args);
