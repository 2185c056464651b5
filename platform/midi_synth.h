// The software synthesizer MIDI playback renders through: channel messages in, 16-bit stereo out
// at a fixed rate. The sound font is looked for at run time; without one there is no synthesizer
// and MIDI playback has no device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class MidiSynth {
 public:
  virtual ~MidiSynth() = default;
  // One channel message: status 0x80..0xEF with its channel, data bytes 0..127.
  virtual void Send(uint8_t status, uint8_t data1, uint8_t data2) = 0;
  // One system-exclusive message: the bytes between F0 and F7 (GS/XG resets, drum-part set-ups,
  // tunings). A synthesizer that knows none ignores it.
  virtual void SysEx(const uint8_t* data, size_t length) {
    (void)data;
    (void)length;
  }
  // Renders frames of interleaved stereo, replacing what out held.
  virtual void Render(int16_t* out, int frames) = 0;
  // Silences every channel (notes off at once) and resets the controllers.
  virtual void Silence() = 0;
  // True while any voice still sounds (a note or its release).
  virtual bool Sounding() = 0;
};

// The sound font to use: $ENGINE_SOUNDFONT when set (even when it names nothing), else the first
// General MIDI font of the usual system places; empty when none exists.
std::string FindSoundFont();

// A synthesizer on the given sound font at rate Hz; null when the font cannot be loaded.
std::unique_ptr<MidiSynth> CreateSoftSynth(const std::string& sound_font, int rate);
