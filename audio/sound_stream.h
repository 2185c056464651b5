// Secondary buffers of sound slots: static buffers that hold a whole decoded sound, and streaming
// buffers of two seconds that a thread of the slot refills half by half while they play.
#pragma once

#include <cstdint>
#include <mutex>

// Milliseconds of silence appended to every static buffer made from now on.
extern uint32_t g_sound_margin_ms;

int CreateStaticBuffer(int slot, const char* name);
int CreateStreamBuffer(int slot, const char* name);
int StartSoundStream(int slot, int repeat);
int FillStreamHalf(int slot, int half);
int CloseSoundStream(int slot);
int SetSoundMargin(int ms);

// Held while a stream's decoder moves (refills, loop jumps, position changes), so the UI thread
// and the slot's streaming thread never move it at once.
std::mutex& SoundDecoderLock(int slot);
