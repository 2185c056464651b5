// SDL backend of the sound output device.
#include <SDL.h>

#include "platform/audio_out.h"

namespace {

SDL_AudioDeviceID g_device = 0;
bool g_subsystem = false;
AudioMixFn g_fn = nullptr;
void* g_user = nullptr;

void Callback(void*, Uint8* stream, int len) {
  g_fn(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)), g_user);
}

}  // namespace

bool OpenSdlAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got) {
  if (g_device) return false;
  if (!(SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    g_subsystem = true;
  }
  SDL_AudioSpec spec{}, have{};
  spec.freq = want.rate;
  spec.format = AUDIO_F32SYS;
  spec.channels = 2;
  spec.samples = 1024;
  spec.callback = Callback;
  g_fn = fn;
  g_user = user;
  // The device keeps its own rate (we resample to it); SDL converts anything else we ask for.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (g_device && (have.freq < 8000 || have.freq > 192000)) {
    SDL_CloseAudioDevice(g_device);
    g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    have.freq = want.rate;
  }
  if (!g_device) {
    if (g_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_subsystem = false;
    return false;
  }
  got->rate = have.freq;
  got->channels = 2;
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void CloseSdlAudioOut() {
  if (g_device) SDL_CloseAudioDevice(g_device);
  g_device = 0;
  if (g_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_subsystem = false;
}
