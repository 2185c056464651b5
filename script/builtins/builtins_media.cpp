// Handlers of the media request builtins: sound, MIDI, CD audio and movies. Each sends one request
// to the frame window and returns its result as it is.
#include <cstring>

#include "script/builtins/builtins_media.h"
#include "platform/arena.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "core/requests.h"

using namespace builtin_args;

namespace {

// How one request parameter is made from the arguments.
enum ParamKind : uint8_t {
  // Selects the branch taken in Resolve. Only kString and kRecord read their argument as a script
  // address and so can fail.
  kZero,    // 0
  kValue,   // the argument as it is
  kString,  // host address of the string the argument names (0 stays 0)
  kRecord,  // host address of a record of `size` bytes (0 stays 0)
};

// A recipe for one of the two message parameters. arg is the index of the script's argument word,
// and size matters only for kRecord.
struct Param {
  ParamKind kind;
  uint8_t arg;
  uint16_t size;
};

// These four short forms are what the table of requests below is written in; Z ignores the
// arguments altogether.
constexpr Param Z{kZero, 0, 0};
constexpr Param V(int arg) { return Param{kValue, static_cast<uint8_t>(arg), 0}; }
constexpr Param S(int arg) { return Param{kString, static_cast<uint8_t>(arg), 0}; }
constexpr Param R(int arg, int size) { return Param{kRecord, static_cast<uint8_t>(arg), static_cast<uint16_t>(size)}; }

// Records travel through an aligned copy: the serving side reads them as int32_t fields, and a
// script may place them at any address.
struct Bounce {
  // The capacity equals the largest record in use, kTextBuffer. Resolve refuses a larger one
  // instead of cutting it short.
  alignas(8) uint8_t bytes[256];
  // Stays null unless Resolve filled the copy, which is how Request knows whether there is
  // anything to write back.
  uint8_t* script = nullptr;
  uint32_t size = 0;
};

// Turns one recipe into a message parameter. False means a bad script address, which Request
// reports as a fault, while a null string or record address is accepted and sent as 0. For a
// record, *out points into *bounce, so the bounce has to outlive the send.
bool Resolve(const Param& p, const int32_t* args, uintptr_t* out, Bounce* bounce) {
  switch (p.kind) {
    case kZero: *out = 0; return true;
    // Widened through intptr_t to keep the sign: on a 64-bit host -1 arrives with all 64 bits set,
    // so it still compares as -1 at full width.
    case kValue: *out = static_cast<uintptr_t>(static_cast<intptr_t>(args[p.arg])); return true;
    case kString:
    case kRecord: {
      const VmAddr a = ArgA(args, p.arg);
      if (a == 0) {
        *out = 0;
        return true;
      }
      if (p.kind == kString) {
        const char* host = Str(a);
        if (!host) return false;
        *out = reinterpret_cast<uintptr_t>(host);
        return true;
      }
      uint8_t* host = Mem(a, p.size);
      if (!host || p.size > sizeof bounce->bytes) return false;
      std::memcpy(bounce->bytes, host, p.size);
      // Set only after the copy has succeeded, so a failed Resolve leaves nothing marked for
      // writing back.
      bounce->script = host;
      bounce->size = p.size;
      *out = reinterpret_cast<uintptr_t>(bounce->bytes);
      return true;
    }
  }
  return false;
}

// Resolves both parameters, sends the message and copies records back. Addresses are checked
// before the window, so a bad one is a fault even when there is no window; with good arguments and
// no window the result is 0.
int32_t Request(uint32_t message, Param w, Param l, const int32_t* args) {
  uintptr_t wp = 0, lp = 0;
  Bounce wb, lb;
  if (!Resolve(w, args, &wp, &wb) || !Resolve(l, args, &lp, &lb)) return Fault();
  if (!g_frame_hwnd) return 0;
  // The parameters may point into wb and lb on this stack, so this relies on the send returning
  // only after the request has been served. The result is cut to 32 bits, the width of a script
  // word.
  const int32_t r = static_cast<int32_t>(SendMessage(g_frame_hwnd, message, wp, static_cast<LParam>(lp)));
  // A record goes back whole, whether the request filled it in or only read it. None of the
  // requests below has a record in both parameters, so the order of the two copies does not
  // matter.
  for (const Bounce* b : {&wb, &lb})
    if (b->script) std::memcpy(b->script, b->bytes, b->size);
  return r;
}

// Sizes of the effect parameter records the sound service reads (all fields 32-bit), and of the
// comment text it writes (255 bytes and a NUL): the whole record must lie in script memory.
constexpr int kChorusRecord = 28;
// Sizes are in bytes, four to a field: 24 is six fields, and the 28 of the chorus record is seven.
constexpr int kCompressorRecord = 24;
constexpr int kDistortionRecord = 20;
constexpr int kEchoRecord = 20;
constexpr int kFlangerRecord = 28;
constexpr int kGargleRecord = 8;
constexpr int kParamEqRecord = 12;
constexpr int kReverbRecord = 16;
// Must not grow beyond Bounce::bytes, or snd_gettext would fault for every non-null buffer.
constexpr int kTextBuffer = 256;

}  // namespace

// Makes one handler out of a table row; w and l are the recipes for the first and second message
// parameter, in that order.
#define REQUEST_BUILTIN(name, message, w, l) \
  int32_t bi_##name(int32_t* args) { return Request(message, w, l, args); }

// The digits index the script's arguments, not the message parameters: snd_load with 3 and a path
// sends 3 first and the host address of the path second. Which parameter carries a lone argument
// differs by message (midi_play uses the second, midi_repeat the first), so a row has to match
// what the serving side reads.
REQUEST_BUILTIN(midi_load, UM_MIDI_LOAD, Z, S(0))
REQUEST_BUILTIN(midi_free, UM_MIDI_FREE, Z, Z)
REQUEST_BUILTIN(midi_play, UM_MIDI_PLAY, Z, V(0))
REQUEST_BUILTIN(midi_stop, UM_MIDI_STOP, Z, V(0))
REQUEST_BUILTIN(midi_pause, UM_MIDI_PAUSE, Z, Z)
REQUEST_BUILTIN(midi_replay, UM_MIDI_REPLAY, Z, Z)
REQUEST_BUILTIN(midi_setvol, UM_MIDI_SETVOL, Z, V(0))
REQUEST_BUILTIN(midi_getvol, UM_MIDI_GETVOL, Z, Z)
REQUEST_BUILTIN(midi_isplay, UM_MIDI_ISPLAY, Z, Z)
REQUEST_BUILTIN(midi_getpos, UM_MIDI_GETPOS, Z, Z)
REQUEST_BUILTIN(midi_repeat, UM_MIDI_REPEAT, V(0), Z)
REQUEST_BUILTIN(snd_load, UM_SND_LOAD, V(0), S(1))
REQUEST_BUILTIN(snd_loads, UM_SND_LOADS, V(0), S(1))
REQUEST_BUILTIN(snd_free, UM_SND_FREE, V(0), Z)
REQUEST_BUILTIN(snd_play, UM_SND_PLAY, V(0), V(1))
REQUEST_BUILTIN(snd_stop, UM_SND_STOP, V(0), Z)
REQUEST_BUILTIN(snd_pause, UM_SND_PAUSE, V(0), Z)
REQUEST_BUILTIN(snd_replay, UM_SND_REPLAY, V(0), Z)
REQUEST_BUILTIN(snd_setfreq, UM_SND_SETFREQ, V(0), V(1))
REQUEST_BUILTIN(snd_getfreq, UM_SND_GETFREQ, V(0), Z)
REQUEST_BUILTIN(snd_isplay, UM_SND_ISPLAY, V(0), Z)
REQUEST_BUILTIN(snd_setloop, UM_SND_SETLOOP, V(0), V(1))
REQUEST_BUILTIN(snd_setpos, UM_SND_SETPOS, V(0), V(1))
REQUEST_BUILTIN(snd_getpos, UM_SND_GETPOS, V(0), Z)
REQUEST_BUILTIN(snd_getlen, UM_SND_GETLEN, V(0), Z)
REQUEST_BUILTIN(snd_gettext, UM_SND_GETTEXT, V(0), R(1, kTextBuffer))
REQUEST_BUILTIN(snd_setmargin, UM_SND_SETMARGIN, V(0), Z)
REQUEST_BUILTIN(snd_setchorus, UM_SND_SETCHORUS, V(0), R(1, kChorusRecord))
REQUEST_BUILTIN(snd_setcompressor, UM_SND_SETCOMPRESSOR, V(0), R(1, kCompressorRecord))
REQUEST_BUILTIN(snd_setdistortion, UM_SND_SETDISTORTION, V(0), R(1, kDistortionRecord))
REQUEST_BUILTIN(snd_setecho, UM_SND_SETECHO, V(0), R(1, kEchoRecord))
REQUEST_BUILTIN(snd_setflanger, UM_SND_SETFLANGER, V(0), R(1, kFlangerRecord))
REQUEST_BUILTIN(snd_setgargle, UM_SND_SETGARGLE, V(0), R(1, kGargleRecord))
REQUEST_BUILTIN(snd_setparameq, UM_SND_SETPARAMEQ, V(0), R(1, kParamEqRecord))
REQUEST_BUILTIN(snd_setreverb, UM_SND_SETREVERB, V(0), R(1, kReverbRecord))
REQUEST_BUILTIN(cd_play, UM_CD_PLAY, V(0), V(1))
REQUEST_BUILTIN(cd_stop, UM_CD_STOP, Z, V(0))
REQUEST_BUILTIN(cd_pause, UM_CD_PAUSE, Z, Z)
REQUEST_BUILTIN(cd_replay, UM_CD_REPLAY, Z, Z)
REQUEST_BUILTIN(cd_setvol, UM_CD_SETVOL, Z, V(0))
REQUEST_BUILTIN(cd_getvol, UM_CD_GETVOL, Z, Z)
REQUEST_BUILTIN(cd_isplay, UM_CD_ISPLAY, Z, Z)
REQUEST_BUILTIN(cd_getpos, UM_CD_GETPOS, Z, V(0))
REQUEST_BUILTIN(cd_getlen, UM_CD_GETLEN, V(0), Z)
REQUEST_BUILTIN(cd_repeat, UM_CD_REPEAT, V(0), Z)
REQUEST_BUILTIN(cd_eject, UM_CD_EJECT, Z, Z)
REQUEST_BUILTIN(media_open, UM_MEDIA_OPEN, S(0), Z)
REQUEST_BUILTIN(media_close, UM_MEDIA_CLOSE, Z, Z)
REQUEST_BUILTIN(media_play, UM_MEDIA_PLAY, Z, Z)
REQUEST_BUILTIN(media_stop, UM_MEDIA_STOP, Z, Z)
REQUEST_BUILTIN(media_pause, UM_MEDIA_PAUSE, Z, Z)
REQUEST_BUILTIN(media_replay, UM_MEDIA_REPLAY, Z, Z)
REQUEST_BUILTIN(media_isplay, UM_MEDIA_ISPLAY, Z, Z)
REQUEST_BUILTIN(media_repeat, UM_MEDIA_REPEAT, V(0), Z)
REQUEST_BUILTIN(media_size, UM_MEDIA_SIZE, R(0, 16), Z)
REQUEST_BUILTIN(media_setvol, UM_MEDIA_SETVOL, Z, V(0))
#undef REQUEST_BUILTIN

// Slot -1 names the master setting.
int32_t bi_snd_setvol(int32_t* args) {
  // Only exactly -1 selects the master message; other negative slots are passed on as they are.
  // The volume is argument 1 in both cases.
  return args[0] == -1 ? Request(UM_SND_SETMASTERVOL, Z, V(1), args) : Request(UM_SND_SETVOL, V(0), V(1), args);
}
int32_t bi_snd_getvol(int32_t* args) {
  // The master request has no slot to name, so both of its parameters are 0.
  return args[0] == -1 ? Request(UM_SND_GETMASTERVOL, Z, Z, args) : Request(UM_SND_GETVOL, V(0), Z, args);
}
int32_t bi_snd_setpan(int32_t* args) {
  // Arguments (-1, 50) send 0 and 50 with the master message, while (3, 50) send 3 and 50 with the
  // slot message.
  return args[0] == -1 ? Request(UM_SND_SETMASTERPAN, Z, V(1), args) : Request(UM_SND_SETPAN, V(0), V(1), args);
}
int32_t bi_snd_getpan(int32_t* args) {
  return args[0] == -1 ? Request(UM_SND_GETMASTERPAN, Z, Z, args) : Request(UM_SND_GETPAN, V(0), Z, args);
}
