// Calls the builtins of the script table with hostile arguments, the way the dispatcher calls
// them, on what a headless game run starts: the window system, the frame window (whose procedure
// serves the requests of sounds, MIDI, movies, windows and dialogs on this thread, the UI thread),
// the presenter, the sound device on the null sink and MIDI; with planes, two sounds, a MIDI song
// and a model loaded. The sink's clock is ours: after every call it mixes a few milliseconds on
// this thread, so runs stay deterministic. Each input is a run of calls: a builtin number, then per
// argument word a kind (integer extremes, pointers to a block of input bytes at its start,
// misaligned, at its last bytes, just past the committed end of script memory, in the unmapped
// first 64 KiB ...) and a value. Every call must return in bounded time without a sanitizer report
// or a host signal. Each input starts from what the set-up made, so that a finding reproduces
// from its input alone: the runtime is stopped and started again (sprites, sounds, MIDI, movies,
// fonts, effects, regexes, packs, plug-ins, the system file, the extern data), every plane slot
// is emptied and the set-up's planes, sounds, model and song are made again with a fresh context
// and argument blocks; the settings the builtins change, the cursor, counters and point
// snapshots are put back; what the calls opened or allocated and handed back (files, searches,
// script heap blocks) is closed or freed; the folder is put back as the set-up left it.
// What still carries over: the arena's committed top and its free lists (a block handed out
// raw may hold what an earlier input left there; blocks a call allocated without handing their
// address back stay allocated), and the devices opened once (presenter, sound device, MIDI),
// which only the runtime's stop resets.
//
// Left out: the flow and thread builtins (jump, call, exit, setjmp, longjmp, thd_begin run script
// code and are covered by the VM targets), those that start other programs or change the desktop
// (shell, exec, wallpaper), change the current folder (dir_setcur) or reach other hosts (net_open).
// A few arguments whose cost is by definition far beyond linear are cut (kBounded). The target
// works in a folder of its own and makes it the current one: give libFuzzer absolute paths. Strings
// never hold a path separator, so every file the builtins touch lies in the target's own folder.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/driver/in_folder.h"
#include "fuzz/driver/scratch_folder.h"
#include "platform/arena.h"
#include "platform/path.h"
#include "platform/window.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtin_table.h"
#include "script/vm/context.h"
#include "script/vm/script_heap.h"
#include "shell/script_runner.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "core/subsystem_services.h"
#include "graphics/core/plane.h"
#include "platform/audio_out.h"
#include "script/builtins/builtins_input.h"
#include "shell/frame_window.h"
#include "tests/support/frame_window.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kStringBytes = 256;
constexpr int kMaxCalls = 24;
constexpr int kVariadicWords = 6;

// A triangle model: three vertices, one face.
const uint8_t kTriangleModel[] = {
    0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x80, 0xbf, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00};

// Names of files the target's folder holds, so that loaders get real files too.
const char* const kNames[] = {"s.wav", "m.bin", "p.bmp", "x.acp", "t.txt", "none.dat", "d", "*.*", "s.ini", "s.mid"};

// A MIDI song of one track: a note on and off, then the track's end.
const uint8_t kSong[] = {'M', 'T', 'h', 'd', 0,  0, 0,    6,  0,   0,  0,    1,  0, 96, 'M',  'T',  'r',
                         'k', 0,   0,   0,   12, 0, 0x90, 60, 100, 96, 0x80, 60, 0, 0,  0xFF, 0x2F, 0};

// Frames the null sink mixes after each call: 5 ms.
constexpr int kMixFrames = kAudioOutDefaultRate / 200;

// Arguments whose cost grows faster than the memory they name: sleep waits as long as it is told,
// kf_calc's divided differences take count squared steps; and the system file's size, as the
// runtime's stop at the end of every input writes the file back (a block of a gigabyte is valid
// once an earlier input made the arena that large).
struct Bounded {
  const char* name;
  int arg;
  int32_t mask;
};
const Bounded kBounded[] = {{"sleep", 0, 7}, {"kf_calc", 1, 0x3FF}, {"sysfile", 2, 0xFFFFF}};

const char* const kLeftOut[] = {"jump",  "call", "exit",      "setjmp",     "longjmp", "thd_begin",
                                "shell", "exec", "wallpaper", "dir_setcur", "net_open"};

struct State {
  bool ready = false;
  std::string folder;
  ScriptContext* ctx = nullptr;
  VmAddr frame = 0;  // argument words
  VmAddr block = 0;  // input bytes behind pointer arguments
  VmAddr text = 0;   // a string of the input, no separators
  std::vector<VmAddr> strings;  // the set-up's file names in script memory
  std::vector<bool> left_out;
  std::vector<std::pair<std::string, std::string>> files;  // the folder as the set-up left it
  std::vector<std::pair<int, int32_t>> handed;             // row and result of each call of an input
  bool trace = std::getenv("FUZZ_BUILTINS_TRACE") != nullptr;  // each call on stderr, then its result
};
State g;

void WriteHostFile(const std::string& name, const void* data, size_t size) {
  std::ofstream(g.folder + "/" + name, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A one-second 8-bit mono WAV.
void WriteWave() {
  std::vector<uint8_t> w = {'R',  'I',  'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V',  'E',  'f', 'm',
                            't',  ' ',  16,  0,   0, 0, 1, 0, 1,   0,   0x40, 0x1F, 0,   0,
                            0x40, 0x1F, 0,   0,   1, 0, 8, 0, 'd', 'a', 't',  'a'};
  const uint32_t n = 8000;
  for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (uint32_t i = 0; i < n; ++i) w.push_back(static_cast<uint8_t>(128 + 60 * std::sin(i * 0.2)));
  const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
  std::memcpy(&w[4], &riff, 4);
  WriteHostFile("s.wav", w.data(), w.size());
}

int32_t CallRow(int row, const int32_t* words, int count) {
  int32_t* args = reinterpret_cast<int32_t*>(VmHost(g.frame + 4));
  for (int i = 0; i < count; ++i) std::memcpy(&args[i], &words[i], 4);
  g_current_context = g.ctx;
  const int32_t r = g_builtin_table[row].handler(args);
  g_current_context = nullptr;
  // A refused call ends the script it came from; the target keeps calling.
  g.ctx->state = kScriptRunning;
  g_stop_flag.store(0);
  return r;
}

VmAddr PutString(const char* s) {
  const VmAddr a = ArenaAlloc(static_cast<uint32_t>(std::strlen(s)) + 1);
  if (a) std::memcpy(VmHost(a), s, std::strlen(s) + 1);
  if (a) g.strings.push_back(a);
  return a;
}

int Row(const char* name) { return FindBuiltin(name); }

// The settings builtins may change, as the set-up left them.
struct Setting {
  void* at;
  size_t size;
};
const Setting kSettings[] = {
    {g_company, sizeof g_company},
    {g_product, sizeof g_product},
    {&g_inheritance, sizeof g_inheritance},
    {&g_debug_mode, sizeof g_debug_mode},
    {&g_error, sizeof g_error},
    {&g_multi_instance, sizeof g_multi_instance},
    {g_title, sizeof g_title},
    {&g_file_system, sizeof g_file_system},
    {&g_resize, sizeof g_resize},
    {&g_restore_bounds, sizeof g_restore_bounds},
    {&g_window_left, sizeof g_window_left},
    {&g_window_top, sizeof g_window_top},
    {&g_window_width, sizeof g_window_width},
    {&g_window_height, sizeof g_window_height},
    {&g_screen_width, sizeof g_screen_width},
    {&g_screen_height, sizeof g_screen_height},
    {&g_screen_depth, sizeof g_screen_depth},
    {&g_full_screen, sizeof g_full_screen},
    {&g_fixed_aspect_ratio, sizeof g_fixed_aspect_ratio},
    {&g_smoothing, sizeof g_smoothing},
    {&g_mmx, sizeof g_mmx},
    {&g_multithreading, sizeof g_multithreading},
    {&g_global_focus, sizeof g_global_focus},
    {&g_global_sound, sizeof g_global_sound},
    {&g_confirmation, sizeof g_confirmation},
    {g_script_load, sizeof g_script_load},
    {&g_program_size, sizeof g_program_size},
    {&g_stack_size, sizeof g_stack_size},
    {&g_heap_size, sizeof g_heap_size},
    {g_config_path, sizeof g_config_path},
    {g_script_dir, sizeof g_script_dir},
};
std::vector<std::vector<uint8_t>> g_settings;

void SaveSettings() {
  g_settings.clear();
  for (const Setting& s : kSettings) {
    const uint8_t* p = static_cast<const uint8_t*>(s.at);
    g_settings.emplace_back(p, p + s.size);
  }
}

void RestoreSettings() {
  for (size_t i = 0; i < g_settings.size(); ++i) std::memcpy(kSettings[i].at, g_settings[i].data(), kSettings[i].size);
}

// What an input's calls start from: the runtime, a context, the argument blocks and planes of
// every depth, two sounds, a model and a song, as a game would have them.
bool MakeInputState() {
  if (StartScriptRuntime() != 1) return false;
  g.ctx = LoadScript("main.c", g_program_size, g_stack_size);
  g.frame = ArenaAlloc(4 * 16 + 256);
  g.block = ArenaAlloc(kBlockBytes);
  g.text = ArenaAlloc(kStringBytes);
  if (!g.ctx || !g.frame || !g.block || !g.text) return false;
  const int32_t depths[] = {32, 24, 16, 8, 4, 1};
  for (int i = 0; i < 6; ++i) {
    const int32_t w[] = {i + 1, 48 - i, 20 + i, depths[i]};
    CallRow(Row("galloc"), w, 4);
  }
  const VmAddr wav = PutString("s.wav");
  for (int slot : {0, 1}) {
    const int32_t w[] = {slot, static_cast<int32_t>(wav)};
    CallRow(Row(slot ? "snd_loads" : "snd_load"), w, 2);
  }
  const int32_t m[] = {static_cast<int32_t>(PutString("m.bin"))};
  CallRow(Row("p3d_load"), m, 1);
  const int32_t song[] = {static_cast<int32_t>(PutString("s.mid"))};
  CallRow(Row("midi_load"), song, 1);
  return true;
}

// Ends what MakeInputState made and what the calls left.
void EndInputState() {
  // Handles and blocks the calls handed back: closed and freed (a result that is none of them
  // is refused by the closer, and the heap frees only its own blocks).
  static const std::pair<const char*, const char*> kClosers[] = {{"fopen", "fclose"}, {"find_first", "find_close"}};
  for (const auto& [row, result] : g.handed) {
    for (const auto& c : kClosers)
      if (result && row == Row(c.first)) CallRow(Row(c.second), &result, 1);
    ScriptHeapFree(static_cast<VmAddr>(result));
  }
  g.handed.clear();
  StopScriptRuntime();
  for (int slot = 0; slot < kPlaneSlots; ++slot) ReplaceSlotPlane(static_cast<uint32_t>(slot), nullptr);
  if (g.ctx) FreeScriptContext(g.ctx);
  g.ctx = nullptr;
  for (VmAddr a : {g.frame, g.block, g.text}) ArenaFree(a);
  for (VmAddr a : g.strings) ArenaFree(a);
  g.frame = g.block = g.text = 0;
  g.strings.clear();
  RestoreSettings();
  g_cursor = 1;
  std::memset(g_counters, 0, sizeof g_counters);
  std::memset(g_point_snapshots, 0, sizeof g_point_snapshots);
  g_stop_flag.store(0);
  g_last_runtime_error.store(-1);
}

void Setup() {
  setenv("ENGINE_HEADLESS", "1", 1);
  g.folder = MakeScratchFolder("fuzz_builtins");
  if (g.folder.empty()) return;
  // Stops the runtime and removes the folder at exit. The main thread's thread_local objects are
  // destroyed before any static one, so the engine's statics (some made only by a later input, like
  // the screen effects' list) are all alive while the runtime stops; an atexit handler registered
  // here would run after those are gone.
  struct Teardown {
    ~Teardown() {
      // What the stop writes (a file a script left open) lands in the folder, not where we started.
      InFolder here(g.folder.c_str());
      StopScriptRuntime();
      g_services.StopMedia();
      g_services.ShutdownDirectMusic();
      g_services.ShutdownDirectSound();
      g_services.TermDirect3D();
      test_support::CloseFrameWindow();
      PlatformTerm();
      std::error_code ec;
      std::filesystem::remove_all(g.folder, ec);
    }
  };
  static thread_local Teardown teardown;
  (void)teardown;
  if (PlatformInit() != 1 || !ArenaInit()) return;
  g_file_system = 3;
  g_screen_width = 64;
  g_screen_height = 32;
  g_direct_music = 1;
  InFolder here(g.folder.c_str());  // relative paths resolve in the scratch folder
  SetCompileScriptDir(HostPathToEngine(g.folder + "/").c_str());
  SetAudioOutManualClock(true);
  if (!test_support::OpenFrameWindow("fuzz_builtins", 64, 32, FrameWindowProc)) return;
  if (g_services.InitDirect3D() != 1 || g_services.InitDirectSound() != 1 || g_services.InitDirectMusic() != 1) return;
  const char main_script[] = "int main() { return 0; }\n";
  WriteHostFile("main.c", main_script, sizeof main_script - 1);
  WriteWave();
  WriteHostFile("m.bin", kTriangleModel, sizeof kTriangleModel);
  WriteHostFile("t.txt", "some text\r\nmore\r\n", 17);
  WriteHostFile("s.ini", "[a]\r\nb=1\r\n", 10);
  WriteHostFile("s.mid", kSong, sizeof kSong);
  g.left_out.assign(kBuiltinCount, false);
  for (const char* name : kLeftOut)
    if (Row(name) >= 0) g.left_out[Row(name)] = true;
  SaveSettings();
  if (!MakeInputState()) return;
  const int32_t save[] = {1, static_cast<int32_t>(PutString("p.bmp")), 0};
  CallRow(Row("gsave"), save, 3);
  EndInputState();
  for (const auto& entry : std::filesystem::directory_iterator(g.folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    g.files.emplace_back(entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  g.ready = true;
}

// Puts the folder back as the set-up left it, so that what one input wrote there (files by the
// thousand over a campaign, some of megabytes) neither slows nor steers the next.
void RestoreFolder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g.folder, ec)) {
    const std::string name = entry.path().filename().string();
    bool kept = false;
    for (const auto& f : g.files) kept = kept || f.first == name;
    if (!kept) std::filesystem::remove_all(entry.path(), ec);
  }
  for (const auto& f : g.files) WriteHostFile(f.first, f.second.data(), f.second.size());
  InvalidatePathCache();
}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
};

int32_t FloatWord(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

int32_t MakeArgument(uint8_t kind, uint32_t value) {
  static const float kFloats[] = {0.5f, -1e30f, NAN, INFINITY, -INFINITY, 1e-40f, 3.0e9f, -0.0f};
  const int32_t block = static_cast<int32_t>(g.block);
  switch (kind % 17) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 1;
    case 3: return INT32_MIN;
    case 4: return INT32_MAX;
    case 5: return static_cast<int32_t>(value & 15);
    case 6: return static_cast<int32_t>(0x40000000u | value);
    case 7: return static_cast<int32_t>(value);
    case 8: return block;
    case 9: return block + 1 + static_cast<int32_t>(value % 3);                      // misaligned
    case 10: return block + static_cast<int32_t>(kBlockBytes - 1 - value % 16);      // last bytes
    case 11: return static_cast<int32_t>(arena_detail::g_top.load() - (value % 8));  // at the end
    case 12: return static_cast<int32_t>(value % kArenaFirstAddress);                // never mapped
    case 13: return static_cast<int32_t>(g.text);
    case 14: return FloatWord(kFloats[value % 8]);
    case 15: return block + static_cast<int32_t>(value % kBlockBytes);
    default: return static_cast<int32_t>(kArenaLimit - 4 + value % 8);
  }
}

// The string argument: one of the folder's names, or input bytes without separators.
void FillText(Input* in) {
  uint8_t* t = VmHost(g.text);
  const uint8_t pick = in->Byte();
  if (pick & 1) {
    const char* name = kNames[(pick >> 1) % (sizeof kNames / sizeof kNames[0])];
    std::memcpy(t, name, std::strlen(name) + 1);
    return;
  }
  const size_t len = std::min<size_t>(pick >> 1, kStringBytes - 1);
  for (size_t i = 0; i < len; ++i) {
    uint8_t c = in->Byte();
    if (c == '/' || c == '\\' || c == ':') c = '_';
    t[i] = c;
  }
  t[len] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (Setup(), true);
  (void)once;
  if (!g.ready || size > 8192) return 0;
  InFolder here(g.folder.c_str());
  if (!MakeInputState()) {
    EndInputState();
    return 0;
  }
  Input in{data, size};
  for (int call = 0; call < kMaxCalls && in.n >= 2; ++call) {
    const int row = static_cast<int>((in.Byte() | in.Byte() << 8) % kBuiltinCount);
    // The block behind pointer arguments gets the next input bytes (as many as the input gives).
    uint8_t* b = VmHost(g.block);
    const size_t fill = std::min<size_t>(in.Byte() * 16u, kBlockBytes);
    for (size_t i = 0; i < fill; ++i) {
      uint8_t c = in.Byte();
      b[i] = (c == '/' || c == '\\') ? '_' : c;
    }
    FillText(&in);
    const int count = g_builtin_table[row].argc < 0 ? kVariadicWords : g_builtin_table[row].argc;
    int32_t words[16] = {};
    for (int i = 0; i < count; ++i) {
      const uint8_t kind = in.Byte();
      words[i] = MakeArgument(kind, in.Word());
    }
    if (g.left_out[row]) continue;
    for (const Bounded& b : kBounded)
      if (row == Row(b.name)) words[b.arg] &= b.mask;
    if (g.trace) {
      std::fprintf(stderr, "%s", g_builtin_table[row].name);
      for (int i = 0; i < count; ++i) std::fprintf(stderr, " %d", words[i]);
      std::fflush(stderr);
    }
    g.handed.emplace_back(row, CallRow(row, words, count));
    if (g.trace) std::fprintf(stderr, " = %d\n", g.handed.back().second);
    AdvanceAudioOut(kMixFrames);
  }
  // What the calls posted is handled now, as the message loop would, but for a close of the frame,
  // which would end the run.
  Message msg{};
  while (PeekMessage(&msg, true))
    if (msg.message != WM_CLOSE && msg.message != WM_QUIT) DispatchMessage(msg);
  EndInputState();
  RestoreFolder();
  return 0;
}
