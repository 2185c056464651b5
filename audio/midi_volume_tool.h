// The MIDI volume tool: sits in a loaded song's message path, remembers each channel's volume
// controller (controller 7) as the file sets it and lets it through scaled by the script's MIDI
// volume; a volume change sends every channel its remembered value, rescaled, at once.
//
// The music service calls ProcessPMsg on its own thread (the audio thread here); SetVolume runs on
// the UI thread. They share only the volume and the channel values, each a single atomic value.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Result codes of the music service.
constexpr int32_t kMusicOk = 0;
constexpr int32_t kMusicFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kMusicNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kMusicNotImpl = static_cast<int32_t>(0x80004001u);
constexpr int32_t kMusicFree = 0x08781201;     // the performance frees the message
constexpr int32_t kMusicRequeue = 0x08781200;  // the message goes on to the next tool

constexpr uint32_t kMusicMsgMidi = 0;  // message type: a MIDI channel message
constexpr uint32_t kMusicMsgFlagMusicTime = 2;
constexpr uint32_t kMusicMsgFlagToolImmediate = 4;
constexpr uint32_t kMusicMidiMsgBytes = 64;

struct MusicGraph;

// A performance message as tools see it (the MIDI form; other types carry no MIDI bytes).
struct MusicMessage {
  uint32_t size = kMusicMidiMsgBytes;
  int64_t ref_time = 0;
  int64_t music_time = 0;
  uint32_t flags = 0;
  uint32_t pchannel = 0;
  uint32_t type = kMusicMsgMidi;
  MusicGraph* graph = nullptr;  // the tool graph the message travels, null when sent outside one
  uint8_t status = 0;           // without the channel: it travels in pchannel
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
};

// What a tool's graph does for it: stamps a message with the next tool.
struct MusicGraph {
  virtual ~MusicGraph() = default;
  virtual int32_t StampPMsg(MusicMessage* msg) = 0;
};

// What a tool may ask of the performance.
struct MusicPerformance {
  virtual ~MusicPerformance() = default;
  virtual MusicMessage* AllocPMsg(uint32_t bytes) = 0;  // null when none can be had
  virtual int32_t SendPMsg(MusicMessage* msg) = 0;      // takes the message
  virtual int64_t GetMusicTime() = 0;
};

enum class MusicInterface { kUnknown, kTool, kGraph, kSegment };

class CDxMusicMessageTrapTool {
 public:
  CDxMusicMessageTrapTool();

  int32_t QueryInterface(MusicInterface iid, void** out);
  uint32_t AddRef();
  uint32_t Release();  // frees the tool at 0
  int32_t Init(MusicGraph* graph);
  int32_t GetMsgDeliveryType(uint32_t* type);
  int32_t GetMediaTypeArraySize(uint32_t* count);
  int32_t GetMediaTypes(uint32_t* types, uint32_t count);
  int32_t ProcessPMsg(MusicPerformance* performance, MusicMessage* msg);
  int32_t Flush(MusicPerformance* performance, MusicMessage* msg, int64_t time);

  // volume 0..100; anything else (negative values too) is ignored. resend: send every channel
  // its rescaled volume now.
  void SetVolume(MusicPerformance* performance, int volume, int resend);
  int volume() const { return volume_.load(); }
  uint8_t channel_volume(int channel) const { return channel_volumes_[channel].load(); }

 private:
  ~CDxMusicMessageTrapTool() = default;
  uint8_t Scaled(uint8_t value) const;

  std::atomic<uint32_t> refcount_{1};
  std::mutex message_lock_;
  std::mutex volume_lock_;
  std::atomic<int32_t> volume_{100};
  const int32_t scale_ = 100;
  std::atomic<uint8_t> channel_volumes_[16];
};
