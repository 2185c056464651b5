// One audio file standing in for one track of a disc: decoded (FFmpeg) to what a drive's digital
// read gives, 16-bit stereo at 44,100 Hz, from any sample position. Files are outside data: every
// failure is a false result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cd_drive.h"

class CdTrackFile {
 public:
  virtual ~CdTrackFile() = default;
  // Length in stereo samples at 44,100 Hz.
  virtual int64_t samples() const = 0;
  // n stereo samples from sample `at` into out (2n values); silence past the end. False when the
  // file cannot be decoded there.
  virtual bool Read(int64_t at, int n, int16_t* out) = 0;
};

// Null when the file cannot be opened or has no audio stream.
std::unique_ptr<CdTrackFile> OpenCdTrackFile(const std::string& host_path);
