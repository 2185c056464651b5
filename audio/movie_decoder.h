// Movie files behind a small interface of ours: demuxing and decoding (FFmpeg) on one side, the
// engine's movie state machine on the other. Movies are outside data: every failure is a false or
// null result, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MovieDecoder {
 public:
  virtual ~MovieDecoder() = default;
  virtual bool has_video() const = 0;
  virtual bool has_audio() const = 0;
  // Picture size (0 without video).
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Length in seconds as the container states it (0 when unknown).
  virtual double duration() const = 0;
  // Length of the sound track in seconds as its stream states it, else the container's length
  // (0 without sound).
  virtual double audio_duration() const = 0;
  // The next picture as width x height 32-bit words B, G, R, X (top row first) and its time in
  // seconds from the start. False at the end or on a broken stream.
  virtual bool NextVideoFrame(std::vector<uint32_t>* pixels, double* seconds) = 0;
  // Back to the first packet; false when the source cannot be read again.
  virtual bool Rewind() = 0;
  // Streaming the audio track (from a decoder of its own, so the pictures' packets stay with the
  // pictures): appends up to max_frames interleaved stereo float frames at `rate` (a mono track on
  // both sides at full level) to out. False, with nothing appended, at the end of the track or on
  // a stream that cannot be read on.
  virtual bool ReadAudio(int rate, size_t max_frames, std::vector<float>* out) = 0;
  // The next ReadAudio starts at `seconds` from the start of the track.
  virtual bool SeekAudio(double seconds) = 0;
  // The whole audio track as 16-bit interleaved frames of `channels` (1 or 2) at `rate`; the
  // video position is rewound afterwards. False without audio or on a broken stream.
  virtual bool DecodeAllAudio(int rate, int channels, std::vector<int16_t>* out) = 0;
};

// Null when the file cannot be opened or holds no stream we can decode (neither video nor audio).
std::unique_ptr<MovieDecoder> OpenMovieFile(const std::string& host_path);
// Same over bytes in memory (kept by the decoder).
std::unique_ptr<MovieDecoder> OpenMovieMemory(const uint8_t* data, size_t size);
