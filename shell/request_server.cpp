/*
 * Turns messages to the frame window into calls on the engine's subsystem services.
 * InstallRequestServer puts RequestWindowProc in front of the frame's own procedure. That function
 * looks the message number up in g_request_index, built at start-up from kRequests, and hands back
 * the serving function's result as the message result. Numbers without an entry go on to the
 * procedure that was there before. g_prev_frame_proc holds that procedure and doubles as the mark
 * that the server is installed, so installing, removing and forwarding all depend on it.
 */
#include "shell/request_server.h"

#include <cstring>

#include "platform/arena.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "core/subsystem_services.h"

namespace {

// Null means not installed.
WindowProc g_prev_frame_proc = nullptr;

// Keeps the low 32 bits and reads them as signed, so -1 arrives as -1 whether the sender widened
// it with zeros or with sign bits.
int I(WParam v) { return static_cast<int>(static_cast<uint32_t>(v)); }
int I(LParam v) { return static_cast<int>(static_cast<uint32_t>(v)); }
// The message carries a bare address. Nothing here checks or copies it, so the memory must stay
// valid until the request has been served, and a null goes through to the service as null.
template <class T>
T* P(uintptr_t v) {
  return reinterpret_cast<T*>(v);
}
template <class T>
T* P(LParam v) {
  return reinterpret_cast<T*>(v);
}

// Stands in for S.ReadMouse when g_direct_input is off. It needs room for four values: the first
// three are reported as 0, the fourth holds the low three button bits, so buttons 0 and 2 held
// give 5. A null pointer returns 0, success 1.
LResult GetMouseButtonsPoll(int32_t* out) {
  if (!out) return 0;
  uint32_t down = GetMouseButtonsDown();
  out[0] = out[1] = out[2] = 0;
  out[3] = static_cast<int32_t>(down & 7);
  return 1;
}

// Returns 0 whether or not it filled anything, so the result tells the sender nothing; a null
// pointer is simply skipped.
LResult FillEngineInfo(EngineInfo* info) {
  if (!info) return 0;
  const VmAddr flags = EngineFlagWords();
  info->stop_flag = flags;
  // The second flag word lies 4 bytes after the first: 0x1000 gives 0x1004. A zero address stays 0
  // instead of turning into a plausible-looking 4.
  info->active_flag = flags ? flags + 4 : 0;
  info->instance = 1;
  // A mark for whether the frame exists, not its handle.
  info->frame = g_frame_hwnd ? 1 : 0;
  info->width = g_screen_width;
  info->height = g_screen_height;
  info->depth = g_screen_depth;
  return 0;
}

using ServeFn = LResult (*)(WParam wparam, LParam lparam);
// The serving function is a plain function pointer, so a lambda in the table must not capture
// anything.
struct Request {
  uint32_t message;
  ServeFn serve;
};

// Expands inside each lambda, so g_services is read when a request is served and not when the
// table is built. Services filled in after start-up are therefore found.
#define S g_services
// Each row unpacks the parameters its service takes and ignores the rest. Where one service does
// both halves of a pair, the row supplies the argument: UM_CD_PAUSE passes 1 and UM_CD_REPLAY
// passes 0. A new row needs a message number between kFirstRequest and kLastRequest; if two rows
// share a number, the later one wins.
const Request kRequests[] = {
    {UM_CD_PLAY, [](WParam w, LParam l) -> LResult { return S.PlayCdAudio(I(w), 0, I(l)); }},
    {UM_CD_STOP, [](WParam, LParam l) -> LResult { return S.StopCdAudio(I(l)); }},
    {UM_CD_PAUSE, [](WParam, LParam) -> LResult { return S.PauseCdAudio(1); }},
    {UM_CD_REPLAY, [](WParam, LParam) -> LResult { return S.PauseCdAudio(0); }},
    {UM_CD_SETVOL, [](WParam, LParam l) -> LResult { return S.SetCdVolume(I(l)); }},
    {UM_CD_GETVOL, [](WParam, LParam) -> LResult { return S.GetCdVolume(); }},
    {UM_CD_ISPLAY, [](WParam, LParam) -> LResult { return S.IsCdPlaying(); }},
    {UM_CD_GETPOS, [](WParam, LParam l) -> LResult { return S.GetCdPosition(I(l)); }},
    {UM_CD_GETLEN, [](WParam w, LParam) -> LResult { return S.GetCdLength(I(w)); }},
    {UM_CD_REPEAT, [](WParam w, LParam) -> LResult { return S.SetCdRepeat(I(w)); }},
    {UM_CD_EJECT, [](WParam, LParam) -> LResult { return S.EjectCd(); }},
    {UM_MIDI_LOAD, [](WParam, LParam l) -> LResult { return S.LoadMidi(P<const char>(l)); }},
    {UM_MIDI_FREE, [](WParam, LParam) -> LResult { return S.FreeMidi(); }},
    {UM_MIDI_PLAY, [](WParam, LParam l) -> LResult { return S.PlayMidi(I(l)); }},
    {UM_MIDI_STOP, [](WParam, LParam l) -> LResult { return S.StopMidi(I(l)); }},
    {UM_MIDI_PAUSE, [](WParam, LParam) -> LResult { return S.PauseMidi(); }},
    {UM_MIDI_REPLAY, [](WParam, LParam) -> LResult { return S.ResumeMidi(); }},
    {UM_MIDI_SETVOL, [](WParam, LParam l) -> LResult { return S.SetMidiVolume(I(l)); }},
    {UM_MIDI_GETVOL, [](WParam, LParam) -> LResult { return S.GetMidiVolume(); }},
    {UM_MIDI_ISPLAY, [](WParam, LParam) -> LResult { return S.IsMidiPlaying(); }},
    {UM_MIDI_GETPOS, [](WParam, LParam) -> LResult { return S.GetMidiPosition(); }},
    {UM_MIDI_REPEAT, [](WParam w, LParam) -> LResult { return S.SetMidiRepeat(I(w)); }},
    {UM_SND_LOAD, [](WParam w, LParam l) -> LResult { return S.LoadSoundSlot(I(w), P<const char>(l), 0); }},
    {UM_SND_LOADS, [](WParam w, LParam l) -> LResult { return S.LoadSoundSlot(I(w), P<const char>(l), 1); }},
    {UM_SND_FREE, [](WParam w, LParam) -> LResult { return S.FreeSoundSlot(I(w)); }},
    {UM_SND_PLAY, [](WParam w, LParam l) -> LResult { return S.PlaySoundSlot(I(w), I(l)); }},
    {UM_SND_STOP, [](WParam w, LParam) -> LResult { return S.StopSoundSlot(I(w)); }},
    {UM_SND_PAUSE, [](WParam w, LParam) -> LResult { return S.PauseSoundSlot(I(w)); }},
    {UM_SND_REPLAY, [](WParam w, LParam) -> LResult { return S.ResumeSoundSlot(I(w)); }},
    {UM_SND_SETMASTERVOL, [](WParam, LParam l) -> LResult { return S.SetMasterVolume(I(l)); }},
    {UM_SND_GETMASTERVOL, [](WParam, LParam) -> LResult { return S.GetMasterVolume(); }},
    {UM_SND_SETMASTERPAN, [](WParam, LParam l) -> LResult { return S.SetMasterPan(I(l)); }},
    {UM_SND_GETMASTERPAN, [](WParam, LParam) -> LResult { return S.GetMasterPan(); }},
    {UM_SND_SETVOL, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotVolume(I(w), I(l)); }},
    {UM_SND_GETVOL, [](WParam w, LParam) -> LResult { return S.GetSoundSlotVolume(I(w)); }},
    {UM_SND_SETPAN, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotPan(I(w), I(l)); }},
    {UM_SND_GETPAN, [](WParam w, LParam) -> LResult { return S.GetSoundSlotPan(I(w)); }},
    {UM_SND_SETFREQ, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotFrequency(I(w), I(l)); }},
    {UM_SND_GETFREQ, [](WParam w, LParam) -> LResult { return S.GetSoundSlotFrequency(I(w)); }},
    {UM_SND_ISPLAY, [](WParam w, LParam) -> LResult { return S.IsSoundSlotPlaying(I(w)); }},
    {UM_SND_SETLOOP, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotLoopStart(I(w), I(l)); }},
    {UM_SND_SETPOS, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotPosition(I(w), I(l)); }},
    {UM_SND_GETPOS, [](WParam w, LParam) -> LResult { return S.GetSoundSlotPosition(I(w)); }},
    {UM_SND_GETLEN, [](WParam w, LParam) -> LResult { return S.GetSoundSlotLength(I(w)); }},
    {UM_SND_GETTEXT, [](WParam w, LParam l) -> LResult { return S.GetSoundSlotComment(I(w), P<char>(l)); }},
    {UM_SND_SETMARGIN, [](WParam w, LParam) -> LResult { return S.SetSoundMargin(I(w)); }},
    {UM_SND_SETCHORUS, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotChorus(I(w), P<const void>(l)); }},
    {UM_SND_SETCOMPRESSOR,
     [](WParam w, LParam l) -> LResult { return S.SetSoundSlotCompressor(I(w), P<const void>(l)); }},
    {UM_SND_SETDISTORTION,
     [](WParam w, LParam l) -> LResult { return S.SetSoundSlotDistortion(I(w), P<const void>(l)); }},
    {UM_SND_SETECHO, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotEcho(I(w), P<const void>(l)); }},
    {UM_SND_SETFLANGER, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotFlanger(I(w), P<const void>(l)); }},
    {UM_SND_SETGARGLE, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotGargle(I(w), P<const void>(l)); }},
    {UM_SND_SETPARAMEQ, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotParamEq(I(w), P<const void>(l)); }},
    {UM_SND_SETREVERB, [](WParam w, LParam l) -> LResult { return S.SetSoundSlotReverb(I(w), P<const void>(l)); }},
    {UM_MEDIA_OPEN, [](WParam w, LParam) -> LResult { return S.OpenMedia(P<const char>(w)); }},
    {UM_MEDIA_CLOSE, [](WParam, LParam) -> LResult { return S.CloseMedia(); }},
    {UM_MEDIA_PLAY, [](WParam, LParam) -> LResult { return S.PlayMedia(); }},
    {UM_MEDIA_STOP, [](WParam, LParam) -> LResult { return S.StopMedia(); }},
    {UM_MEDIA_PAUSE, [](WParam, LParam) -> LResult { return S.PauseMedia(1); }},
    {UM_MEDIA_REPLAY, [](WParam, LParam) -> LResult { return S.PauseMedia(0); }},
    {UM_MEDIA_ISPLAY, [](WParam, LParam) -> LResult { return S.IsMediaPlaying(); }},
    {UM_MEDIA_REPEAT, [](WParam w, LParam) -> LResult { return S.SetMediaRepeat(I(w)); }},
    {UM_MEDIA_SIZE, [](WParam w, LParam) -> LResult { return S.SetMediaRect(P<const int32_t>(w)); }},
    {UM_MEDIA_SETVOL, [](WParam, LParam l) -> LResult { return S.SetMediaVolume(I(l)); }},
    {UM_GETKEY,
     [](WParam w, LParam l) -> LResult {
       // g_direct_input is tested on each request, so a change of input mode applies from the next
       // read. The other path has no use for lparam.
       return g_direct_input ? S.ReadKeyboard(P<uint8_t>(w), I(l)) : S.ReadKeyboardState(P<uint8_t>(w));
     }},
    {UM_GETJOY,
     [](WParam w, LParam l) -> LResult {
       // Both readers take the same arguments, so the sender need not know which one answers.
       return g_direct_input ? S.ReadJoystick(I(w), P<int32_t>(l)) : S.ReadJoystickWinmm(I(w), P<int32_t>(l));
     }},
    {UM_GETMOUSE,
     [](WParam, LParam l) -> LResult {
       return g_direct_input ? S.ReadMouse(P<int32_t>(l)) : GetMouseButtonsPoll(P<int32_t>(l));
     }},
    {UM_SETSYSTEM_FULLSCREEN, [](WParam w, LParam) -> LResult { return SetFullScreen(I(w)); }},
    {UM_GET_ENGINE_INFO, [](WParam w, LParam) -> LResult { return FillEngineInfo(P<EngineInfo>(w)); }},
};
#undef S

// Both ends of the range are included, which gives the index 210 - 100 + 1 = 111 entries.
constexpr uint32_t kFirstRequest = WM_USER + 100;
constexpr uint32_t kLastRequest = WM_USER + 210;

// Message number -> serving function; gaps stay null and pass through.
struct RequestIndex {
  ServeFn by_number[kLastRequest - kFirstRequest + 1] = {};
  RequestIndex() {
    // The subtraction is not range-checked: a row below kFirstRequest or above kLastRequest would
    // write outside the array.
    for (const Request& r : kRequests) by_number[r.message - kFirstRequest] = r.serve;
  }
};
// Defined after kRequests because objects in one source file are initialised in the order of their
// definitions, and the constructor reads that table.
const RequestIndex g_request_index;

}  // namespace

// The range test comes first because it guards the array index. A served request stops here and is
// not seen by the frame's procedure; an empty entry falls through like any other message.
LResult RequestWindowProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message >= kFirstRequest && message <= kLastRequest) {
    if (ServeFn serve = g_request_index.by_number[message - kFirstRequest]) return serve(wparam, lparam);
  }
  if (g_prev_frame_proc) return CallWindowProc(g_prev_frame_proc, window, message, wparam, lparam);
  // Reached when no earlier procedure is saved, for instance for a message that arrives after
  // SetWindowProc has made the swap but before its result is stored.
  return FrameWindowProc(window, message, wparam, lparam);
}

void InstallRequestServer() {
  // A second install would save RequestWindowProc as its own predecessor, and the first forwarded
  // message would then call itself without end. Without a frame window there is nothing to attach
  // to.
  if (g_prev_frame_proc || !g_frame_hwnd) return;
  g_prev_frame_proc = SetWindowProc(g_frame_hwnd, RequestWindowProc);
}

void RemoveRequestServer() {
  if (!g_prev_frame_proc) return;
  // The window may already be gone at shutdown, in which case only the saved pointer is cleared.
  // Clearing it also lets InstallRequestServer attach again to a later frame.
  if (g_frame_hwnd && IsPlatformWindow(g_frame_hwnd)) SetWindowProc(g_frame_hwnd, g_prev_frame_proc);
  g_prev_frame_proc = nullptr;
}

bool IsRequestServerInstalled() { return g_prev_frame_proc != nullptr; }
