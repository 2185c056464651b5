// SDL backend of the sound output device.
#include <SDL.h>

#include "platform/audio_out.h"

namespace {

SDL_AudioDeviceID g_device = 0;
bool g_subsystem = false;
AudioMixFn g_fn = nullptr;
void* g_user = nullptr;
int g_channels = 2;

void Callback(void*, Uint8* stream, int len) {
  const int frames = len / (2 * g_channels);
  g_fn(reinterpret_cast<int16_t*>(stream), frames, g_user);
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
  spec.format = AUDIO_S16SYS;
  spec.channels = static_cast<Uint8>(want.channels);
  spec.samples = 1024;
  spec.callback = Callback;
  g_fn = fn;
  g_user = user;
  g_channels = want.channels;
  // SDL converts whatever the hardware wants; we always mix in the format asked for.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
  if (!g_device) {
    if (g_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_subsystem = false;
    return false;
  }
  *got = want;
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void CloseSdlAudioOut() {
  if (g_device) SDL_CloseAudioDevice(g_device);
  g_device = 0;
  if (g_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_subsystem = false;
}
