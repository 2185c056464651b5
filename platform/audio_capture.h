// Recording the final mix to a WAV file (32-bit float, interleaved stereo, at the output rate),
// so tests, CI and game authors can check what the engine plays without a sound card.
#pragma once

#include <string>

// Starts a recording at path (replacing the file), opened and written by a thread of its own so
// that a pipe never holds up the caller: one without a reader yet is opened when a reader comes,
// and one whose reader falls behind loses what does not fit in a few seconds of queue. A file
// that cannot be made or written stops the recording with one line on stderr; playback goes on.
bool OpenAudioCapture(const std::string& path, int rate, int channels);
// Queues frames; the header of a file is kept current about once a second, so a killed run still
// leaves a readable file (a pipe gets a header of the largest size).
void WriteAudioCapture(const float* samples, int frames);
// Writes what is queued (a pipe gets a second to take it), completes the header and closes.
void CloseAudioCapture();
// A recording is under way (any thread).
bool AudioCaptureIsOpen();
