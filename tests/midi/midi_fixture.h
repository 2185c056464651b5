// The MIDI player on the headless sound device with the clock in the test's hand, and a synthesizer
// that records what it is sent and sounds a fixed level while any note is held.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/midi_player.h"
#include "audio/sound_buffer.h"
#include "midi_builder.h"
#include "../audio/sound_fixture.h"

struct SentMessage {
  uint8_t status, data1, data2;
  bool operator==(const SentMessage&) const = default;
};

class RecordingSynth final : public MidiSynth {
 public:
  static constexpr int16_t kLevel = 8000;
  static std::vector<SentMessage>* log;  // where the current synthesizer records
  // System-exclusive messages received (also logged in place as status 0xF0, data1 = index).
  static std::vector<std::vector<uint8_t>> sysex;
  static int silences;

  void Send(uint8_t status, uint8_t d1, uint8_t d2) override {
    log->push_back({status, d1, d2});
    if ((status & 0xF0) == 0x90 && d2) ++held_;
    if (((status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && !d2)) && held_ > 0) --held_;
    if ((status & 0xF0) == 0xB0 && d1 == 123) held_ = 0;
  }
  void SysEx(const uint8_t* data, size_t length) override {
    log->push_back({0xF0, static_cast<uint8_t>(sysex.size()), 0});
    sysex.emplace_back(data, data + length);
  }
  void Render(int16_t* out, int frames) override {
    for (int i = 0; i < 2 * frames; ++i) out[i] = held_ ? kLevel : 0;
  }
  void Silence() override {
    held_ = 0;
    ++silences;
  }
  bool Sounding() override { return held_ > 0; }

  static std::unique_ptr<MidiSynth> Make(int) { return std::make_unique<RecordingSynth>(); }

 private:
  int held_ = 0;
};

class MidiTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    if (HasFatalFailure()) return;
    RecordingSynth::log = &sent_;
    RecordingSynth::silences = 0;
    RecordingSynth::sysex.clear();
    SetMidiSynthFactory(RecordingSynth::Make);
    ASSERT_EQ(InitDirectMusic(), 1);
  }
  void TearDown() override {
    ShutdownDirectMusic();
    SetMidiSynthFactory(nullptr);
    SoundTest::TearDown();
  }

  static std::string Write(const std::string& name, const midi_test::Bytes& bytes) {
    return audio_test::WriteTemp(name, bytes);
  }

  // Messages of one kind (status without its channel) sent so far.
  int Count(uint8_t kind) const {
    int n = 0;
    for (const SentMessage& m : sent_) n += (m.status & 0xF0) == kind && !(kind == 0x90 && m.data2 == 0);
    return n;
  }

  std::vector<SentMessage> sent_;
};
