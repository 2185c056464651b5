// CD audio heard through the engine's own mixer: a drive that can read its audio digitally (a
// folder of track files, a real disc through the kernel's read-audio request, the test drive)
// plays as one voice fed from those reads, and the CD volume and fades become that voice's gain.
// A drive that cannot read digitally plays through its own output, as before.
//
// OpenCdPlayer wraps a drive handle; every handle on one drive shares the voice and its volume.
// The voice is a looping 44,100 Hz buffer that a thread of the drive keeps filled ahead of what
// the mixer has played; positions and the end of a play come from what the mixer has played.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cd_drive.h"

std::unique_ptr<CdDrive> OpenCdPlayer(const std::string& name);
// Whether a drive reads digitally is asked once per disc: a new table of contents asks again.
void ForgetCdPlayerCapabilities();

// True when no drive's voice has anything left to read into its buffer just now (the feeding
// thread has caught up with what the mixer played): tests that move the output clock by hand
// wait for it between steps.
bool CdVoicesCaughtUp();
// The volume (hundredths of a decibel) the drive's voice plays at; false while it plays nothing.
bool GetCdVoiceVolume(const std::string& name, int32_t* mb);
