// A game runs for hours: each kind of resource a script can take is taken and given back many
// times through the builtins an author uses, and after a warm-up more cycles must not grow the
// heap in use, the open files, the threads or the script arena. A check of growth, not of time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "long_play_fixture.h"
#include "platform/arena.h"

#if defined(ENGINE_SANITIZE)
// The sanitizers' count of the bytes their allocator has handed out and not yet taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What a long play could run out of.
struct Use {
  long long heap = 0;     // bytes in use in the C heap
  long long fds = 0;      // open file descriptors
  long long threads = 0;  // threads of the process
  long long arena = 0;    // bytes live in the script arena
};

// Entries of a /proc folder but "." and "..".
long long CountEntries(const char* dir) {
  long long n = 0;
  if (DIR* d = opendir(dir)) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

Use Measure() {
  Use u;
#if defined(ENGINE_SANITIZE)
  // The sanitizers' allocator counts its own blocks (the C library's count stays empty).
  u.heap = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = mallinfo2();
  u.heap = static_cast<long long>(m.uordblks + m.hblkhd);
#endif
  u.fds = CountEntries("/proc/self/fd") - 1;  // not the listing's own descriptor
  u.threads = CountEntries("/proc/self/task");
  u.arena = static_cast<long long>(ArenaLiveBytes());
  return u;
}

// A socket listening on 127.0.0.1 at a free port, whose connections nobody takes: the system
// completes them into its queue, which is enough for the engine as a client.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1024) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

// A port nothing listens on now.
int FreePort() {
  Listener l;
  return l.port;
}

// One kind of resource: script text before main (globals, helpers), main's locals and set-up, and
// one cycle of taking and giving back. A cycle returns 100 + a step number when a builtin refuses.
struct Kind {
  const char* name;
  const char* globals;
  const char* setup;
  const char* cycle;
};

const Kind kKinds[] = {
    {"planes", "", "if (galloc(1, 64, 48, 32) != 1 || gsave(\"pic.bmp\", 1, 0) != 1) return 90;",
     "if (gload(2, \"pic.bmp\") != 1) return 101;"
     "if (gcopy(1, 0, 0, 2, 0, 0) != 1) return 102;"
     "if (galloc(&h, 16, 16, 32) != 1 || gfree(h) != 1) return 103;"
     "if (galloc(3, 100 + i % 7, 30, 8 + 8 * (i % 4)) != 1) return 104;"
     "if (gfree(3) != 1 || gfree(2) != 1) return 105;"},
    {"sprites", "", "if (galloc(1, 64, 48, 32) != 1 || galloc(2, 8, 8, 32) != 1 || apage(1) != 1) return 90;",
     "s = sp_set(i % 4, SPK_SHOWN, i % 50, 3, 2, 0, 0);"
     "h = hit_set(1, 2, s, 0, i);"
     "if (h == 0) return 101;"
     "if (sp_draw(LAYER_ALL, 0) != 1) return 102;"
     "if (hit_reset(h) != 1 || sp_reset(s) != 1) return 103;"
     "sp_set(5, SPK_SHOWN, 1, 1, 2, 0, 0);"
     "sp_init(LAYER_ALL);"},
    {"fonts and text", "FONTDESC desc;", "if (galloc(1, 64, 48, 32) != 1) return 90;",
     "strcpy(desc.face, i % 2 ? \"MS Mincho\" : \"MS Gothic\");"
     "desc.height = 10 + 2 * (i % 5);"
     "desc.flags = i % 4 < 2 ? FONT_ANTIALIAS : 0;"
     "if (font_set(1 + i % 3, &desc) != 1 || font_use(1 + i % 3) != 1) return 101;"
     "if (gtextf(1, 0, 0, 0xFFFFFF, \"%02d\", i % 100) != 1) return 102;"},
    {"sounds", "", "",
     "if (snd_load(i % 4, \"tone.wav\") != 1) return 101;"
     "if (snd_play(i % 4, 0) != 1) return 102;"
     "if (snd_free(i % 4) != 1) return 103;"},
    {"streamed sounds", "", "",
     "if (snd_loads(5, \"tone.wav\") != 1) return 101;"
     "if (snd_play(5, 1) != 1) return 102;"
     "if (snd_free(5) != 1) return 103;"},
    {"MIDI", "", "",
     "if (midi_load(\"song.mid\") != 1) return 101;"
     "if (midi_play(0) != 1) return 102;"
     "if (midi_free() != 1) return 103;"},
    {"movies", "", "",
     "if (media_open(\"clip.avi\") != 1) return 101;"
     "if (media_play() != 1) return 102;"
     "if (media_close() != 1) return 103;"},
    {"3D models", "float pos[3]; float angles[3];", "if (galloc(1, 64, 48, 32) != 1) return 90; pos[2] = 5.0;",
     "if (p3d_init(1, 60.0, 0.5, 0.0) != 1) return 101;"
     "m = p3d_load(\"square.p3m\");"
     "if (m == 0) return 102;"
     "if (p3d_setobj(m, pos, angles) != 1 || p3d_render() != 1) return 103;"
     "if (p3d_free(m) != 1 || p3d_uninit() != 1) return 104;"},
    {"files", "char line[64]; char found[320];", "",
     "f = fopen(\"notes.txt\", \"w\");"
     "if (f == 0 || fputs(\"a line\\n\", f) < 0 || fclose(f) != 0) return 101;"
     "f = fopen(\"notes.txt\", \"rb\");"
     "if (f == 0 || fgets(line, 64, f) == 0 || fclose(f) != 0) return 102;"
     "h = find_first(\"*.txt\", found);"
     "if (h == -1 || find_close(h) != 1) return 103;"},
    {"INI files", "char value[16];", "",
     "if (ini_seti(\"Play\", \"Round\", i, \"game.ini\") != 1) return 101;"
     "if (ini_geti(\"Play\", \"Round\", -1, \"game.ini\") != i) return 102;"
     "if (ini_gets(\"Play\", \"Round\", \"\", value, 16, \"game.ini\") == 0) return 103;"},
    {"packed files", "char buf[64];", "",
     "if (pack_save(\"saved.dat\", \"some words to pack, some words to pack\", 38) != 1) return 101;"
     "h = pack_open(\"saved.dat\");"
     "if (h == 0 || pack_read(h, buf, 64) != 38 || pack_close(h) != 1) return 102;"},
    {"archives", "char buf[16];", "",
     "h = pack_open(\"arc\\\\data.txt\");"
     "if (h == 0 || pack_read(h, buf, 16) != 5 || pack_close(h) != 1) return 101;"
     "m = mload(\"arc\\\\data.txt\", 0, 0);"
     "if (m == 0 || free(m) != 1) return 102;"
     "if (gload(4, \"arc\\\\pic.bmp\") != 1 || gfree(4) != 1) return 103;"},
    {"network server", "", "",
     "if (net_open(0, SERVER_PORT) != 1) return 101;"
     "if (net_state() != 1) return 102;"
     "if (net_close() != 1) return 103;"},
    {"network client", "int t;", "",
     "if (net_open(\"127.0.0.1\", CLIENT_PORT) != 1) return 101;"
     "for (t = 0; t < 10000 && net_state() == 2; t++) sleep(1);"
     "if (net_state() != 1) return 102;"
     "if (net_close() != 1) return 103;"},
    {"script threads", "int worker(int n) { return n * 2; }", "",
     "h = thd_begin(worker, i, 0, 0);"
     "if (h < 0) return 101;"
     "if (thd_end(h) != 1) return 102;"},
    {"script calls", "", "", "if (call(\"called.c\") != 7) return 101;"},
    {"script memory", "", "",
     "m = malloc(100 + i % 20);"
     "if (m == 0) return 101;"
     "m = realloc(m, 5000 + i % 20);"
     "if (m == 0 || free(m) != 1) return 102;"
     "m = strdup(\"some words\");"
     "if (m == 0 || free(m) != 1) return 103;"},
    {"regular expressions", "", "",
     "r = reg_new(\"([a-z]+)[0-9]\");"
     "m = match_new();"
     "if (r == 0 || m == 0) return 101;"
     "if (reg_search(r, \"  abc1\", 6, 0, 6, m) != 2) return 102;"
     "if (match_free(m) != 1 || reg_free(r) != 1) return 103;"},
    {"effects", "", "if (galloc(1, 64, 48, 32) != 1 || galloc(2, 64, 48, 32) != 1) return 90;",
     "if (ef_init(i % 8, 1, 0, 2, 0) == 0) return 101;"
     "if (ef_rotate(i % 8, 32, 24, 65536, i) != 1) return 102;"
     "if (ef_free(i % 8) != 1) return 103;"},
};

// Long enough for every block of a cycle to reach machine code: a block is translated at its
// 64th run, so a branch taken every other cycle gets there at cycle 128, and what translating it
// keeps would otherwise fall into both spans.
constexpr int kWarmUpCycles = 140;
constexpr int kSpanCycles = 60;  // cycles between two measures
#if defined(ENGINE_SANITIZE)
constexpr long long kHeapAllowance = 2 * 1024;
#else
// The C library counts the blocks each thread keeps cached for reuse as in use; they fill up over
// many cycles of varied sizes (glyph images, decoders) and then stay.
constexpr long long kHeapAllowance = 24 * 1024;
#endif

// The script runs its warm-up cycles and then two spans of cycles, and logs "measure" before and
// after each span: the measures are taken on the script's own thread in the middle of one run, so
// what a run or a new thread costs once is not counted.
std::string ScriptOf(const Kind& k, int server_port, int client_port) {
  std::string cycle = k.cycle;
  for (const auto& [name, port] :
       {std::pair<std::string, int>{"SERVER_PORT", server_port}, {"CLIENT_PORT", client_port}})
    for (size_t at; (at = cycle.find(name)) != std::string::npos;) cycle.replace(at, name.size(), std::to_string(port));
  std::string main = "int main() {\n  int i;\n  " + std::string(k.setup) + "\n";
  int done = 0;
  for (int span : {kWarmUpCycles, kSpanCycles, kSpanCycles}) {
    if (done) main += "  log_out(\"measure\");\n";
    main +=
        "  i = cycles(" + std::to_string(done) + ", " + std::to_string(done + span) + ");\n  if (i != 1) return i;\n";
    done += span;
  }
  return std::string("#include \"builtins.h\"\n") + k.globals +
         "\nint cycles(int first, int end) {\n  int i, h;\n  void* f; void* m; void* r; void* s;\n"
         "  for (i = first; i < end; i++) {\n    " +
         cycle + "\n  }\n  return 1;\n}\n" + main + "  log_out(\"measure\");\n  ginit();\n  return 1;\n}\n";
}

// The measures the script asked for, in order; other lines are ignored. The sink allocates nothing
// beyond the room kept for the three measures.
std::vector<Use> g_measures;
void MeasureSink(const char* text) {
  if (std::strcmp(text, "measure") == 0 && g_measures.size() < g_measures.capacity()) g_measures.push_back(Measure());
}

// Each kind's script runs its warm-up cycles and then two spans of cycles on one script thread.
// Open files, threads and the arena's live bytes must be back where they were after the warm-up.
// The heap must not grow in both spans by more than a small allowance: a leak grows it in each
// span alike, while what only settles (a free list's shape, a cache filling up) shows in one.
TEST_F(LongPlayTest, EveryKindOfResourceComesBack) {
  const int server_port = FreePort();
  Listener listener;
  ASSERT_NE(server_port, 0);
  ASSERT_NE(listener.port, 0);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    g_measures.clear();
    g_measures.reserve(3);
    uint32_t result = 0;
    const ScriptRunStatus status = RunScript("cycle.c", ScriptOf(k, server_port, listener.port), MeasureSink, &result);
    ASSERT_EQ(status, kRunReturned);
    ASSERT_EQ(result, 1u) << "stopped at step " << result;
    ASSERT_EQ(g_measures.size(), 3u);
    const Use& start = g_measures[0];
    const Use& end = g_measures[2];
    const long long heap = std::min(g_measures[1].heap - start.heap, end.heap - g_measures[1].heap);
    std::printf("%-20s growth per 100 cycles: heap %7lld B, arena %lld B, files %lld, threads %lld\n", k.name,
                heap * 100 / kSpanCycles, (end.arena - start.arena) * 50 / kSpanCycles, end.fds - start.fds,
                end.threads - start.threads);
    EXPECT_LE(heap, kHeapAllowance);
    EXPECT_LE(end.fds - start.fds, 0);
    EXPECT_LE(end.threads - start.threads, 0);
    EXPECT_LE(end.arena - start.arena, 0);
  }
}

}  // namespace
