// The channel volume tool: what it lets through, what it records and what a volume change sends.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/midi_volume_tool.h"

namespace {

// Stands in for the performance and owns each message in transit: what AllocPMsg creates with new,
// SendPMsg deletes. A test reads the copies in `sent`, which stay valid after the originals are
// gone.
struct RecordingPerformance : MusicPerformance {
  std::vector<MusicMessage> sent;
  int alloc_failures_left = 0;
  int64_t now = 1234;
  MusicMessage* AllocPMsg(uint32_t) override {
    // Counts down, so the first allocations fail and later ones succeed; a test can thus fail a
    // chosen number of leading channels.
    if (alloc_failures_left > 0) {
      --alloc_failures_left;
      return nullptr;
    }
    return new MusicMessage();
  }
  int32_t SendPMsg(MusicMessage* m) override {
    sent.push_back(*m);
    delete m;
    return kMusicOk;
  }
  int64_t GetMusicTime() override { return now; }
};

// A graph whose answer to stamping is set by the test, with a count of how often the tool asked.
struct Graph : MusicGraph {
  int32_t result = kMusicOk;
  int stamped = 0;
  int32_t StampPMsg(MusicMessage*) override {
    ++stamped;
    return result;
  }
};

// The tool is freed by its last Release.
struct ToolRef {
  CDxMusicMessageTrapTool* tool = new CDxMusicMessageTrapTool();
  // A new tool holds one reference, so any extra one left behind by a test shows up here as a
  // nonzero count.
  ~ToolRef() { EXPECT_EQ(tool->Release(), 0u); }
  CDxMusicMessageTrapTool* operator->() { return tool; }
};

// The message is built by value and lives on the test's stack, so kMusicFree from ProcessPMsg can
// be checked and the message still read afterwards.
MusicMessage Midi(Graph* g, uint32_t pchannel, uint8_t status, uint8_t b1, uint8_t b2, uint32_t type = kMusicMsgMidi) {
  MusicMessage m;
  m.graph = g;
  m.pchannel = pchannel;
  m.status = status;
  m.byte1 = b1;
  m.byte2 = b2;
  m.type = type;
  return m;
}

TEST(MidiVolumeTool, MessagesPassScaledOrUnchanged) {
  struct Case {
    const char* what;
    int volume;
    uint32_t pchannel;
    uint8_t status, b1, b2;
    uint32_t type;
    uint8_t want_b2;
    int recorded_channel;  // -1: nothing recorded
  };
  const Case cases[] = {
      {"full volume passes as is", 100, 0, 0xB0, 7, 100, kMusicMsgMidi, 100, 0},
      {"half volume truncates", 50, 3, 0xB0, 7, 127, kMusicMsgMidi, 63, 3},
      {"zero volume", 0, 15, 0xB0, 7, 127, kMusicMsgMidi, 0, 15},
      {"another controller unchanged", 50, 1, 0xB0, 10, 100, kMusicMsgMidi, 100, -1},
      {"a note unchanged", 50, 1, 0x90, 7, 100, kMusicMsgMidi, 100, -1},
      {"another message type unchanged", 50, 1, 0xB0, 7, 100, 5, 100, -1},
      {"a high channel scaled, not recorded", 50, 20, 0xB0, 7, 100, kMusicMsgMidi, 50, -1},
  };
  for (const Case& c : cases) {
    // A fresh tool for each case, so that nothing recorded by an earlier row shows in the channel
    // check below.
    ToolRef tool;
    RecordingPerformance perf;
    Graph graph;
    // With a last argument of 0 the volume is stored but nothing is sent, unlike the 1 used in the
    // resend test.
    tool->SetVolume(&perf, c.volume, 0);
    EXPECT_TRUE(perf.sent.empty()) << c.what;
    MusicMessage m = Midi(&graph, c.pchannel, c.status, c.b1, c.b2, c.type);
    EXPECT_EQ(tool->ProcessPMsg(&perf, &m), kMusicRequeue) << c.what;
    EXPECT_EQ(graph.stamped, 1) << c.what;
    EXPECT_EQ(m.byte2, c.want_b2) << c.what;
    EXPECT_EQ(m.status, c.status) << c.what;
    EXPECT_EQ(m.byte1, c.b1) << c.what;
    for (int ch = 0; ch < 16; ++ch) {
      // The record holds the value as it arrived, not the scaled one: at volume 50 an incoming 127
      // leaves as 63 but is kept as 127. Untouched channels read 127.
      EXPECT_EQ(tool->channel_volume(ch), ch == c.recorded_channel ? c.b2 : 127) << c.what << " channel " << ch;
    }
  }
}

TEST(MidiVolumeTool, MessagesOutsideAGraphAreFreedUnchanged) {
  ToolRef tool;
  RecordingPerformance perf;
  tool->SetVolume(&perf, 50, 0);
  MusicMessage m = Midi(nullptr, 0, 0xB0, 7, 100);
  EXPECT_EQ(tool->ProcessPMsg(&perf, &m), kMusicFree);
  // At volume 50 a scaled message would read 50 here, so 100 shows the tool gave up before
  // changing it.
  EXPECT_EQ(m.byte2, 100);
  Graph refusing;
  refusing.result = kMusicFail;
  m.graph = &refusing;
  // A graph that fails the stamp is treated like no graph: the message is neither scaled nor
  // recorded, hence channel 0 still at 127 below.
  EXPECT_EQ(tool->ProcessPMsg(&perf, &m), kMusicFree);
  EXPECT_EQ(m.byte2, 100);
  EXPECT_EQ(tool->channel_volume(0), 127);
  EXPECT_EQ(tool->ProcessPMsg(&perf, nullptr), kMusicFree);
}

TEST(MidiVolumeTool, VolumeChangeResendsEveryChannel) {
  ToolRef tool;
  RecordingPerformance perf;
  Graph graph;
  MusicMessage m = Midi(&graph, 2, 0xB0, 7, 100);
  // Records 100 for channel 2 before the change, so the resend has one channel that differs from
  // the default.
  tool->ProcessPMsg(&perf, &m);
  tool->SetVolume(&perf, 50, 1);
  EXPECT_EQ(tool->volume(), 50);
  // An ASSERT, because the loop below indexes all sixteen entries.
  ASSERT_EQ(perf.sent.size(), 16u);
  for (uint32_t ch = 0; ch < 16; ++ch) {
    const MusicMessage& s = perf.sent[ch];
    EXPECT_EQ(s.pchannel, ch);
    EXPECT_EQ(s.type, kMusicMsgMidi);
    EXPECT_EQ(s.flags, kMusicMsgFlagMusicTime | kMusicMsgFlagToolImmediate);
    EXPECT_EQ(s.size, kMusicMidiMsgBytes);
    EXPECT_EQ(s.status, 0xB0);
    EXPECT_EQ(s.byte1, 7);
    EXPECT_EQ(s.byte2, ch == 2 ? 50 : 63);  // 127 x 50 / 100 = 63.5, truncated
    EXPECT_EQ(s.music_time, 1234);
  }
  // A later controller from the file goes out scaled and is recorded as it came.
  m = Midi(&graph, 4, 0xB0, 7, 100);
  tool->ProcessPMsg(&perf, &m);
  EXPECT_EQ(m.byte2, 50);
  EXPECT_EQ(tool->channel_volume(4), 100);

  // A channel whose message cannot be had is skipped.
  perf.sent.clear();
  perf.alloc_failures_left = 3;
  // The failed allocations use up channels 0, 1 and 2, leaving 16 - 3 = 13 messages that start at
  // channel 3.
  tool->SetVolume(&perf, 100, 1);
  ASSERT_EQ(perf.sent.size(), 13u);
  EXPECT_EQ(perf.sent[0].pchannel, 3u);
}

TEST(MidiVolumeTool, OutOfRangeVolumesChangeNothing) {
  ToolRef tool;
  RecordingPerformance perf;
  // Resending is requested here, so the empty `sent` shows that a refused volume also stops the
  // messages, not just the store.
  for (int v : {101, -1, 1000, INT32_MIN}) {
    tool->SetVolume(&perf, v, 1);
    EXPECT_EQ(tool->volume(), 100) << v;
  }
  EXPECT_TRUE(perf.sent.empty());
}

TEST(MidiVolumeTool, ObjectInterface) {
  // Held by a plain pointer because the test checks the count itself: 1 at creation, 2 and 3 after
  // the two successful queries, 4 after AddRef.
  CDxMusicMessageTrapTool* tool = new CDxMusicMessageTrapTool();
  // Starts non-null to show that a refused query clears the output; it also adds no reference.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(tool->QueryInterface(MusicInterface::kGraph, &p), kMusicNoInterface);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tool->QueryInterface(MusicInterface::kTool, &p), kMusicOk);
  EXPECT_EQ(p, tool);
  EXPECT_EQ(tool->QueryInterface(MusicInterface::kUnknown, &p), kMusicOk);
  EXPECT_EQ(tool->AddRef(), 4u);
  EXPECT_EQ(tool->Release(), 3u);
  EXPECT_EQ(tool->Init(nullptr), kMusicNotImpl);
  EXPECT_EQ(tool->Flush(nullptr, nullptr, 0), kMusicNotImpl);
  uint32_t v = 99;
  EXPECT_EQ(tool->GetMsgDeliveryType(&v), kMusicOk);
  EXPECT_EQ(v, kMusicMsgFlagToolImmediate);
  EXPECT_EQ(tool->GetMediaTypeArraySize(&v), kMusicOk);
  EXPECT_EQ(v, 1u);
  uint32_t types[2] = {9, 9};
  // Asking for more types than the one the tool has fails outright instead of filling part of the
  // array.
  EXPECT_EQ(tool->GetMediaTypes(types, 2), kMusicFail);
  EXPECT_EQ(tool->GetMediaTypes(types, 1), kMusicOk);
  EXPECT_EQ(types[0], kMusicMsgMidi);
  // The second element keeps its 9, so the call wrote only the one entry asked for.
  EXPECT_EQ(types[1], 9u);
  EXPECT_EQ(tool->Release(), 2u);
  EXPECT_EQ(tool->Release(), 1u);
  // The last reference goes here and frees the tool, so nothing may use the pointer after it.
  EXPECT_EQ(tool->Release(), 0u);
}

}  // namespace
