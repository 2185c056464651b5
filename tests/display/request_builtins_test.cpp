/*
 * Checks how the script builtins for music, sound, CD, media and the mouse turn their integer
 * arguments into window messages. Each test installs its own window procedure on the frame, calls
 * a builtin with an argument array as a script would, and looks at what arrived and what came
 * back. The message is handled before the builtin returns, so the procedure's answer becomes the
 * builtin's result and the log can be read straight after the call. Script addresses must come out
 * as host pointers, and bad ones must stop the request before it is sent.
 */
#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "script/builtins/builtins_media.h"
#include "script/builtins/builtins_input.h"
#include "shell/request_server.h"

namespace {

// One message as the server saw it. The record's bytes are copied while the message is being
// handled, because the pointer leads to a temporary copy that need not outlive the call.
struct Sent {
  uint32_t message;
  WParam w;
  LParam l;
  uint8_t record[8];  // the first bytes of the record parameter, for the messages that carry one
};
// Shared by the server and the tests; cleared before each table case, so a size of 1 proves that
// this call sent exactly one message.
std::vector<Sent> g_sent;

// Messages whose record travels as an aligned copy: in lparam, except media_size's in wparam.
bool CarriesRecord(uint32_t m) {
  // Only these parameters may be followed as record pointers. Others are plain numbers, such as
  // the 70 that UM_SND_SETVOL carries in lparam, and reading through them would crash.
  return m == UM_SND_GETTEXT || m == UM_SND_SETCHORUS || m == UM_SND_SETCOMPRESSOR || m == UM_SND_SETDISTORTION ||
         m == UM_SND_SETECHO || m == UM_SND_SETFLANGER || m == UM_SND_SETGARGLE || m == UM_SND_SETPARAMEQ ||
         m == UM_SND_SETREVERB || m == UM_MEDIA_SIZE;
}

// Logs only messages from WM_USER + 100 to WM_USER + 200; the rest get default handling, so
// ordinary window traffic stays out of the log. The answer 4321 cannot be confused with the 0 of a
// refused request.
LResult RecordingServer(WindowHandle window, uint32_t message, WParam w, LParam l) {
  if (message >= WM_USER + 100 && message <= WM_USER + 200) {
    Sent sent{message, w, l, {}};
    const uintptr_t record = message == UM_MEDIA_SIZE ? w : static_cast<uintptr_t>(l);
    // A null record is allowed, as in the snd_setreverb case, and leaves the copy zeroed.
    if (CarriesRecord(message) && record) std::memcpy(sent.record, reinterpret_cast<const void*>(record), 8);
    g_sent.push_back(sent);
    return 4321;
  }
  return DefWindowProc(window, message, w, l);
}

class RequestBuiltinsTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // The log is cleared after the frame is made, so each test starts with it empty.
    MakeFrame(0, 0, 64, 32, RecordingServer);
    g_sent.clear();
  }
};

TEST_F(RequestBuiltinsTest, EachSendsItsRequest) {
  const VmAddr name = ArenaAlloc(16);
  // Eight bytes are the seven characters of the name and its terminator.
  std::memcpy(VmHost(name), "bgm.mid", 8);
  const VmAddr rec = ArenaAlloc(64);
  const uintptr_t name_host = reinterpret_cast<uintptr_t>(VmHost(name));
  const uintptr_t rec_host = reinterpret_cast<uintptr_t>(VmHost(rec));
  // Builtins take 32-bit arguments, so addresses are passed as script addresses, not host
  // pointers.
  const int32_t n = static_cast<int32_t>(name), r = static_cast<int32_t>(rec);
  enum : uintptr_t { kName = 0xF0000001u, kRec = 0xF0000002u };  // stand for the host addresses
  // Each row gives the script arguments and the message, wparam and lparam they must become. A
  // channel of -1 selects the separate master message with wparam 0: snd_setvol(-1, 70) sends
  // UM_SND_SETMASTERVOL with 0 and 70, while snd_setvol(2, 70) sends UM_SND_SETVOL with 2 and 70.
  const struct {
    const char* what;
    int32_t (*fn)(int32_t*);
    std::vector<int32_t> args;
    uint32_t message;
    uintptr_t w, l;
  } cases[] = {
      {"midi_load", bi_midi_load, {n}, UM_MIDI_LOAD, 0, kName},
      {"midi_free", bi_midi_free, {}, UM_MIDI_FREE, 0, 0},
      {"midi_play", bi_midi_play, {3}, UM_MIDI_PLAY, 0, 3},
      {"midi_stop", bi_midi_stop, {4}, UM_MIDI_STOP, 0, 4},
      {"midi_pause", bi_midi_pause, {}, UM_MIDI_PAUSE, 0, 0},
      {"midi_replay", bi_midi_replay, {}, UM_MIDI_REPLAY, 0, 0},
      {"midi_setvol", bi_midi_setvol, {80}, UM_MIDI_SETVOL, 0, 80},
      {"midi_getvol", bi_midi_getvol, {}, UM_MIDI_GETVOL, 0, 0},
      {"midi_isplay", bi_midi_isplay, {}, UM_MIDI_ISPLAY, 0, 0},
      {"midi_getpos", bi_midi_getpos, {}, UM_MIDI_GETPOS, 0, 0},
      {"midi_repeat", bi_midi_repeat, {1}, UM_MIDI_REPEAT, 1, 0},
      {"snd_load", bi_snd_load, {2, n}, UM_SND_LOAD, 2, kName},
      {"snd_loads", bi_snd_loads, {5, n}, UM_SND_LOADS, 5, kName},
      {"snd_free", bi_snd_free, {6}, UM_SND_FREE, 6, 0},
      {"snd_play", bi_snd_play, {3, 1}, UM_SND_PLAY, 3, 1},
      {"snd_stop", bi_snd_stop, {7}, UM_SND_STOP, 7, 0},
      {"snd_pause", bi_snd_pause, {8}, UM_SND_PAUSE, 8, 0},
      {"snd_replay", bi_snd_replay, {9}, UM_SND_REPLAY, 9, 0},
      {"snd_setvol master", bi_snd_setvol, {-1, 70}, UM_SND_SETMASTERVOL, 0, 70},
      {"snd_setvol", bi_snd_setvol, {2, 70}, UM_SND_SETVOL, 2, 70},
      {"snd_getvol master", bi_snd_getvol, {-1}, UM_SND_GETMASTERVOL, 0, 0},
      {"snd_getvol", bi_snd_getvol, {0}, UM_SND_GETVOL, 0, 0},
      {"snd_setpan master", bi_snd_setpan, {-1, -50}, UM_SND_SETMASTERPAN, 0, static_cast<uintptr_t>(-50)},
      {"snd_setpan", bi_snd_setpan, {4, 50}, UM_SND_SETPAN, 4, 50},
      {"snd_getpan master", bi_snd_getpan, {-1}, UM_SND_GETMASTERPAN, 0, 0},
      {"snd_getpan", bi_snd_getpan, {4}, UM_SND_GETPAN, 4, 0},
      {"snd_setfreq", bi_snd_setfreq, {1, 22050}, UM_SND_SETFREQ, 1, 22050},
      {"snd_getfreq", bi_snd_getfreq, {1}, UM_SND_GETFREQ, 1, 0},
      {"snd_isplay", bi_snd_isplay, {1}, UM_SND_ISPLAY, 1, 0},
      {"snd_setloop", bi_snd_setloop, {1, 300}, UM_SND_SETLOOP, 1, 300},
      {"snd_setpos", bi_snd_setpos, {1, 400}, UM_SND_SETPOS, 1, 400},
      {"snd_getpos", bi_snd_getpos, {1}, UM_SND_GETPOS, 1, 0},
      {"snd_getlen", bi_snd_getlen, {1}, UM_SND_GETLEN, 1, 0},
      {"snd_gettext", bi_snd_gettext, {1, r}, UM_SND_GETTEXT, 1, kRec},
      {"snd_setmargin", bi_snd_setmargin, {250}, UM_SND_SETMARGIN, 250, 0},
      {"snd_setchorus", bi_snd_setchorus, {1, r}, UM_SND_SETCHORUS, 1, kRec},
      {"snd_setcompressor", bi_snd_setcompressor, {1, r}, UM_SND_SETCOMPRESSOR, 1, kRec},
      {"snd_setdistortion", bi_snd_setdistortion, {1, r}, UM_SND_SETDISTORTION, 1, kRec},
      {"snd_setecho", bi_snd_setecho, {1, r}, UM_SND_SETECHO, 1, kRec},
      {"snd_setflanger", bi_snd_setflanger, {1, r}, UM_SND_SETFLANGER, 1, kRec},
      {"snd_setgargle", bi_snd_setgargle, {1, r}, UM_SND_SETGARGLE, 1, kRec},
      {"snd_setparameq", bi_snd_setparameq, {1, r}, UM_SND_SETPARAMEQ, 1, kRec},
      {"snd_setreverb", bi_snd_setreverb, {1, 0}, UM_SND_SETREVERB, 1, 0},
      {"cd_play", bi_cd_play, {2, 1000}, UM_CD_PLAY, 2, 1000},
      {"cd_stop", bi_cd_stop, {500}, UM_CD_STOP, 0, 500},
      {"cd_pause", bi_cd_pause, {}, UM_CD_PAUSE, 0, 0},
      {"cd_replay", bi_cd_replay, {}, UM_CD_REPLAY, 0, 0},
      {"cd_setvol", bi_cd_setvol, {60}, UM_CD_SETVOL, 0, 60},
      {"cd_getvol", bi_cd_getvol, {}, UM_CD_GETVOL, 0, 0},
      {"cd_isplay", bi_cd_isplay, {}, UM_CD_ISPLAY, 0, 0},
      {"cd_getpos", bi_cd_getpos, {1}, UM_CD_GETPOS, 0, 1},
      {"cd_getlen", bi_cd_getlen, {3}, UM_CD_GETLEN, 3, 0},
      {"cd_repeat", bi_cd_repeat, {2}, UM_CD_REPEAT, 2, 0},
      {"cd_eject", bi_cd_eject, {}, UM_CD_EJECT, 0, 0},
      {"media_open", bi_media_open, {n}, UM_MEDIA_OPEN, kName, 0},
      {"media_close", bi_media_close, {}, UM_MEDIA_CLOSE, 0, 0},
      {"media_play", bi_media_play, {}, UM_MEDIA_PLAY, 0, 0},
      {"media_stop", bi_media_stop, {}, UM_MEDIA_STOP, 0, 0},
      {"media_pause", bi_media_pause, {}, UM_MEDIA_PAUSE, 0, 0},
      {"media_replay", bi_media_replay, {}, UM_MEDIA_REPLAY, 0, 0},
      {"media_isplay", bi_media_isplay, {}, UM_MEDIA_ISPLAY, 0, 0},
      {"media_repeat", bi_media_repeat, {1}, UM_MEDIA_REPEAT, 1, 0},
      {"media_size", bi_media_size, {r}, UM_MEDIA_SIZE, kRec, 0},
      {"media_setvol", bi_media_setvol, {90}, UM_MEDIA_SETVOL, 0, 90},
  };
  (void)rec_host;
  // A record reaches the server as an aligned copy of its bytes (scripts may place it anywhere).
  const uint8_t rec_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Filled after the table is built but before any call; the table holds only the address.
  std::memcpy(VmHost(rec), rec_bytes, 8);
  auto host = [&](uintptr_t v) { return v == kName ? name_host : v; };
  // Plain values and the name must match exactly. For a record the pointer itself is not compared,
  // since it leads to a copy: it must be non-null, a multiple of 4, and hold the same bytes.
  auto check = [&](uintptr_t want, uintptr_t got, const Sent& sent) {
    if (want != kRec) {
      EXPECT_EQ(got, host(want));
      return;
    }
    ASSERT_NE(got, 0u);
    EXPECT_EQ(got % 4, 0u);
    EXPECT_EQ(std::memcmp(sent.record, rec_bytes, 8), 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_sent.clear();
    std::vector<int32_t> args = c.args;
    // Padded with zeros to four arguments, so even a builtin called with none gets a valid array.
    args.resize(4, 0);
    EXPECT_EQ(c.fn(args.data()), 4321);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].message, c.message);
    check(c.w, g_sent[0].w, g_sent[0]);
    // The cast keeps the sign extension, so a pan of -50 equals the table's value cast the same
    // way.
    check(c.l, static_cast<uintptr_t>(g_sent[0].l), g_sent[0]);
  }
}

TEST_F(RequestBuiltinsTest, NoFrameAnswersZeroAndBadAddressesSendNothing) {
  // A valid frame still exists here, so the 0 and the empty log are due to the address alone.
  int32_t bad[2] = {3, 0x10};  // below the first mapped page
  EXPECT_EQ(bi_snd_load(bad), 0);
  EXPECT_TRUE(g_sent.empty());
  g_frame_hwnd = nullptr;
  // These arguments are plain numbers, which leaves the null frame handle as the only reason for
  // the 0.
  int32_t args[2] = {1, 1};
  EXPECT_EQ(bi_snd_play(args), 0);
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(RequestBuiltinsTest, RecordsMustLieWhollyInScriptMemory) {
  // The last 8 bytes of script memory: room for a gargle record, not for a chorus record nor for
  // the 256 bytes a comment may take.
  ASSERT_NE(ArenaAlloc(64), 0u);  // script memory reaches at least this far
  // g_top is the end of script memory, so a record starting here has exactly 8 bytes before it
  // runs out.
  const int32_t tail = static_cast<int32_t>(arena_detail::g_top.load() - 8);
  // The start address is valid in every row; sent is true only where the whole record fits in
  // those 8 bytes.
  const struct {
    const char* what;
    int32_t (*fn)(int32_t*);
    bool sent;
  } cases[] = {
      {"snd_setgargle", bi_snd_setgargle, true},
      {"snd_setparameq", bi_snd_setparameq, false},
      {"snd_setchorus", bi_snd_setchorus, false},
      {"snd_gettext", bi_snd_gettext, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_sent.clear();
    int32_t args[2] = {1, tail};
    EXPECT_EQ(c.fn(args), c.sent ? 4321 : 0);
    EXPECT_EQ(g_sent.size(), c.sent ? 1u : 0u);
  }
  g_sent.clear();
  // The size record of media_size needs more than 8 bytes as well, so it is refused before
  // sending.
  int32_t rect[1] = {tail};
  EXPECT_EQ(bi_media_size(rect), 0);
  EXPECT_TRUE(g_sent.empty());
}

}  // namespace

namespace {

// Plays the server's side of getmouse: fills the record that lparam points to and answers 1, which
// the builtin passes on.
LResult MouseServer(WindowHandle window, uint32_t message, WParam w, LParam l) {
  if (message == UM_GETMOUSE) {
    int32_t* out = reinterpret_cast<int32_t*>(l);
    // The reader writes int32_t fields: it must be handed an aligned record.
    if (reinterpret_cast<uintptr_t>(out) % alignof(int32_t) != 0) std::abort();
    // Four different values, one negative, so that swapped fields or a lost sign would show.
    const int32_t state[4] = {10, -20, 120, 5};
    std::memcpy(out, state, sizeof state);
    return 1;
  }
  return DefWindowProc(window, message, w, l);
}

class MouseRecordTest : public DisplayTest {};

// getmouse's record at any address of script memory receives the four fields.
TEST_F(MouseRecordTest, RecordsAtOddAddressesAreFilled) {
  MakeFrame(0, 0, 64, 32, MouseServer);
  // The flag is global, so its old value is put back at the end for the tests that follow.
  const int saved = g_input_enabled;
  g_input_enabled = 1;
  // The furthest record starts at offset 3 and takes 16 bytes, ending at 19, well inside the 32.
  const VmAddr block = ArenaAlloc(32);
  // Offsets 0 to 3 cover every alignment of a 4-byte field. At 1, 2 and 3 the server would abort
  // if handed the script's own address, so the builtin has to pass an aligned record and copy the
  // result back.
  for (uint32_t offset : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(offset);
    int32_t args[1] = {static_cast<int32_t>(block + offset)};
    EXPECT_EQ(bi_getmouse(args), 1);
    int32_t got[4];
    // Read with memcpy because the address may not be aligned for int32_t.
    std::memcpy(got, VmHost(block + offset), sizeof got);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], -20);
    EXPECT_EQ(got[2], 120);
    EXPECT_EQ(got[3], 5);
  }
  g_input_enabled = saved;
}

}  // namespace
