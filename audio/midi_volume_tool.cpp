/*
 * Rewrites controller 7 messages on their way to the synthesizer and keeps the unscaled values,
 * from which SetVolume later recomputes what each channel should get. The tool lives by a
 * reference count that starts at one, so the creator's own Release balances construction.
 */
#include "audio/midi_volume_tool.h"

#include <cstring>

CDxMusicMessageTrapTool::CDxMusicMessageTrapTool() {
  // A channel whose volume the song has not set yet counts as full, so a resend gives it 127
  // scaled.
  for (auto& v : channel_volumes_) v.store(127);
}

int32_t CDxMusicMessageTrapTool::QueryInterface(MusicInterface iid, void** out) {
  if (!out) return kMusicFail;
  if (iid == MusicInterface::kUnknown || iid == MusicInterface::kTool) {
    *out = this;
    AddRef();
    return kMusicOk;
  }
  *out = nullptr;
  return kMusicNoInterface;
}

uint32_t CDxMusicMessageTrapTool::AddRef() { return refcount_.fetch_add(1) + 1; }

uint32_t CDxMusicMessageTrapTool::Release() {
  const uint32_t left = refcount_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

int32_t CDxMusicMessageTrapTool::Init(MusicGraph*) { return kMusicNotImpl; }

int32_t CDxMusicMessageTrapTool::GetMsgDeliveryType(uint32_t* type) {
  if (!type) return kMusicFail;
  *type = kMusicMsgFlagToolImmediate;
  return kMusicOk;
}

int32_t CDxMusicMessageTrapTool::GetMediaTypeArraySize(uint32_t* count) {
  if (!count) return kMusicFail;
  *count = 1;
  return kMusicOk;
}

int32_t CDxMusicMessageTrapTool::GetMediaTypes(uint32_t* types, uint32_t count) {
  if (count != 1 || !types) return kMusicFail;
  types[0] = kMusicMsgMidi;
  return kMusicOk;
}

int32_t CDxMusicMessageTrapTool::Flush(MusicPerformance*, MusicMessage*, int64_t) { return kMusicNotImpl; }

uint8_t CDxMusicMessageTrapTool::Scaled(uint8_t value) const {
  // Multiplies before dividing to keep precision, then truncates: value 127 at volume 50 gives
  // 635000 / 10000 = 63.
  return static_cast<uint8_t>(static_cast<int32_t>(value) * volume_.load() * scale_ / 10000);
}

int32_t CDxMusicMessageTrapTool::ProcessPMsg(MusicPerformance*, MusicMessage* msg) {
  if (!msg || !msg->graph || msg->graph->StampPMsg(msg) != kMusicOk) return kMusicFree;
  {
    std::lock_guard<std::mutex> lock(message_lock_);
    if (msg->type == kMusicMsgMidi && msg->status == 0xB0 && msg->byte1 == 7) {
      // Stored before scaling, so repeated volume changes do not compound.
      if (msg->pchannel < 16) channel_volumes_[msg->pchannel].store(msg->byte2);
      msg->byte2 = Scaled(msg->byte2);
    }
  }
  return kMusicRequeue;
}

void CDxMusicMessageTrapTool::SetVolume(MusicPerformance* performance, int volume, int resend) {
  if (static_cast<unsigned>(volume) > 100) return;
  // Not message_lock_: MidiPerformance calls ProcessPMsg with its own lock held, and the calls
  // below take that lock, so sharing one mutex could deadlock.
  std::lock_guard<std::mutex> lock(volume_lock_);
  volume_.store(volume);
  if (!resend || !performance) return;
  for (uint32_t channel = 0; channel < 16; ++channel) {
    MusicMessage* m = performance->AllocPMsg(kMusicMidiMsgBytes);
    if (!m) continue;
    *m = MusicMessage{};
    m->size = kMusicMidiMsgBytes;
    m->type = kMusicMsgMidi;
    m->flags = kMusicMsgFlagMusicTime | kMusicMsgFlagToolImmediate;
    m->pchannel = channel;
    m->status = 0xB0;
    m->byte1 = 7;
    // Scaled here because MidiPerformance::SendPMsg goes straight to the synthesizer, bypassing
    // ProcessPMsg.
    m->byte2 = Scaled(channel_volumes_[channel].load());
    m->music_time = performance->GetMusicTime();
    performance->SendPMsg(m);
  }
}
