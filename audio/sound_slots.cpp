// The 64 sound slots and their play state: load, free, play, stop, pause, resume, the playing test.
#include <cstring>

#include "audio/sound_device.h"
#include "audio/sound_slot.h"
#include "audio/sound_stream.h"
#include "core/subsystem_services.h"

// Static storage starts zeroed, so every slot begins empty, with a null buffer.
SoundSlot g_sound_slots[kSoundSlots];

namespace {

bool IsPlaying(const SoundSlot* s) { return s->buffer && (s->buffer->GetStatus() & kSndStatusPlaying); }

// Slot -1 applies fn to every slot in order: 1 when every call returned 1.
template <typename Fn>
int ForSlots(int slot, Fn fn) {
  if (slot == -1) {
    int all = 1;
    for (int i = 0; i < kSoundSlots; ++i) {
      if (fn(i, &g_sound_slots[i]) != 1) all = 0;
    }
    return all;
  }
  SoundSlot* s = GetSoundSlot(slot);
  return s ? fn(slot, s) : 0;
}

// A slot that is not playing counts as success and keeps its position.
int StopOne(int, SoundSlot* s) {
  if (!IsPlaying(s)) return 1;
  if (s->buffer->Stop() != kSndOk) return 0;
  return s->buffer->SetCurrentPosition(0) == kSndOk ? 1 : 0;
}

// An empty slot counts as freed. A static buffer gives 1 only when the release leaves no
// references.
int FreeOne(int slot, SoundSlot* s) {
  if (s->streaming) {
    CloseSoundStream(slot);
    s->name[0] = 0;
    s->streaming = 0;
    s->pause_count = 0;
    return 1;
  }
  if (!s->buffer) return 1;
  StopOne(slot, s);
  const int refs = ReleaseSoundBuffer(s->buffer);
  s->buffer = nullptr;
  s->name[0] = 0;
  s->pause_count = 0;
  return refs == 0 ? 1 : 0;
}

// Pauses nest: on a playing slot the first sets the count to 1, a second makes it 2, and two
// resumes are then needed. A slot that was not playing keeps count 0, so a later resume does not
// start it.
int PauseOne(int, SoundSlot* s) {
  if (s->pause_count > 0) ++s->pause_count;
  if (!IsPlaying(s)) return 1;
  s->pause_count = 1;
  return s->buffer->Stop() == kSndOk ? 1 : 0;
}

int ResumeOne(int, SoundSlot* s) {
  if (s->pause_count == 0) return 1;
  if (--s->pause_count > 0) return 1;
  if (!s->buffer) return 1;
  // PauseOne leaves the position alone, unlike StopOne, and play_flag restores the looping chosen
  // at the last play.
  return s->buffer->Play(s->play_flag != 0) == kSndOk ? 1 : 0;
}

}  // namespace

int LoadSoundSlot(int slot, const char* name, int stream) {
  if (!GetSoundSlot(slot)) return 0;
  // The old sound must go first: the create functions clear the record, which would lose its
  // buffer pointer and thread handle.
  FreeSoundSlot(slot);
  return stream ? CreateStreamBuffer(slot, name) : CreateStaticBuffer(slot, name);
}

int FreeSoundSlot(int slot) { return ForSlots(slot, FreeOne); }

int RestoreSoundSlot(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s) return 0;
  if (s->streaming) return 1;
  if (!s->buffer) return 0;
  if (!(s->buffer->GetStatus() & kSndStatusBufferLost) && s->name[0]) return 1;
  ReleaseSoundBuffer(s->buffer);
  s->buffer = nullptr;
  // CreateStaticBuffer clears the record, name included, before it opens the file, so it needs a
  // copy of the name.
  char copy[sizeof(s->name)];
  std::memcpy(copy, s->name, sizeof(copy));
  return CreateStaticBuffer(slot, copy);
}

int PlaySoundSlot(int slot, int loop) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s) return 0;
  s->pause_count = 0;
  s->play_flag = loop;
  if (!s->buffer) return 0;
  // For a stream, loop becomes its repeat setting, and play_flag is then overwritten with 1
  // because the buffer itself has to loop.
  if (s->streaming) return StartSoundStream(slot, loop);
  s->buffer->Stop();
  s->buffer->SetCurrentPosition(0);
  ApplySoundEffects(slot);
  if (s->buffer->Play(loop != 0) == kSndErrBufferLost) return RestoreSoundSlot(slot);
  return 1;
}

int StopSoundSlot(int slot) { return ForSlots(slot, StopOne); }
int PauseSoundSlot(int slot) { return ForSlots(slot, PauseOne); }
int ResumeSoundSlot(int slot) { return ForSlots(slot, ResumeOne); }

int IsSoundSlotPlaying(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  return s && IsPlaying(s) ? 1 : 0;
}
