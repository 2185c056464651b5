// The sound device: start and shut-down, the master (primary) volume and pan, the per-slot volume,
// pan and frequency, and the per-slot effect settings applied at each start.
#pragma once

#include <cstdint>

// Set while the device is up (null when [System] DirectSound is off or the device failed).
struct SoundDevice;
extern SoundDevice* g_dsound;
// The primary buffer's format code: bit 0 stereo, bit 1 16 bits, bits 2-3 rate index n
// ((n + 1) x 11,025 Hz); -1 once no primary buffer could be had. Initially 7.
extern int g_primary_format;
// True while the primary buffer (master volume and pan) exists.
bool HasPrimaryBuffer();

int InitDirectSound();
int ShutdownDirectSound();

// Linear ratio 0..1 <-> hundredths of a decibel.
int32_t LinearToMillibel(float r);
float MillibelToLinear(int32_t mb);
// Script volume 0..100 and pan -100..100 <-> hundredths of a decibel.
int32_t VolumeToMillibel(int volume);
int MillibelToVolume(int32_t mb);
int32_t PanToMillibel(int pan);
int MillibelToPan(int32_t mb);

int SetSoundSlotVolume(int slot, int volume);
int GetSoundSlotVolume(int slot);
int SetMasterVolume(int volume);
int GetMasterVolume();
int SetSoundSlotPan(int slot, int pan);
int GetSoundSlotPan(int slot);
int SetMasterPan(int pan);
int GetMasterPan();
int SetSoundSlotFrequency(int slot, int hz);
int GetSoundSlotFrequency(int slot);

int SetSoundSlotChorus(int slot, const void* params);
int SetSoundSlotCompressor(int slot, const void* params);
int SetSoundSlotDistortion(int slot, const void* params);
int SetSoundSlotEcho(int slot, const void* params);
int SetSoundSlotFlanger(int slot, const void* params);
int SetSoundSlotGargle(int slot, const void* params);
int SetSoundSlotParamEq(int slot, const void* params);
int SetSoundSlotReverb(int slot, const void* params);
// Puts the slot's effect set and parameters on its buffer: 1 / 0.
int ApplySoundEffects(int slot);
