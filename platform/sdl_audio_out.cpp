// SDL backend of the sound output device.
#include <SDL.h>
#include <dlfcn.h>

#include "platform/audio_out.h"

namespace {

SDL_AudioDeviceID g_device = 0;
bool g_subsystem = false;
AudioMixFn g_fn = nullptr;
void* g_user = nullptr;

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports every device it fails to open on stderr by itself (eight lines on a machine
// without a sound card), while the engine says once that sound is off and why. The silent handler
// goes into the copy SDL opens (the same soname is the same copy), which this keeps loaded.
void SilenceAlsaLibrary() {
  static bool done = false;
  if (done) return;
  done = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;  // SDL will not find it either
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) set_handler(QuietAlsaError);
}

void Callback(void*, Uint8* stream, int len) {
  g_fn(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)), g_user);
}

}  // namespace

bool OpenSdlAudioOut(const AudioOutFormat& want, AudioMixFn fn, void* user, AudioOutFormat* got, std::string* why) {
  if (g_device) return false;
  SilenceAlsaLibrary();
  if (!(SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (why) *why = SDL_GetError();
      return false;
    }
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
    if (why) *why = SDL_GetError();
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
