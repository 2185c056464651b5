// Recording the final mix to a WAV file (32-bit float, interleaved stereo, at the output rate),
// so tests, CI and game authors can check what the engine plays without a sound card.
#pragma once

#include <string>

// Starts a recording at path (replacing the file). False, with the reason on stderr, when the file
// cannot be made; playback goes on unrecorded.
bool OpenAudioCapture(const std::string& path, int rate, int channels);
// Appends frames; the header is kept current about once a second, so a killed run still leaves a
// readable file.
void WriteAudioCapture(const float* samples, int frames);
// Completes the header and closes the file.
void CloseAudioCapture();
