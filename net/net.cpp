#include "net/net.h"

#include <string>

#include "net/net_internal.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "core/report_error.h"

CriticalSection g_net_lock;
NetClient g_net_clients[kNetMaxClients];
NetLink g_net_connection;
std::atomic<int> g_net_server_loop{0};
std::atomic<int> g_net_server_running{0};
std::atomic<int> g_net_server_port{0};
std::atomic<int> g_net_client_loop{0};
std::atomic<int> g_net_client_running{0};
std::atomic<int> g_net_connected{0};
std::string g_net_host;
uint16_t g_net_port = 0;
std::atomic<int> g_net_started{0};
SocketHandle g_net_waker = kNoSocket;
std::atomic<bool> g_net_thread_waiting{false};

namespace {

std::atomic<int> g_net_mode{kNetClosed};
ThreadHandle g_net_thread = nullptr;

// WinSock の初期化に失敗しました
constexpr char kStartupFailed[] =
    "WinSock \x82\xcc\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// WinSock のバージョンが違います
constexpr char kWrongVersion[] =
    "WinSock \x82\xcc\x83o\x81[\x83W\x83\x87\x83\x93\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7";

// The connection a script names, or null; under g_net_lock.
NetLink* ScriptLink(int client) {
  switch (g_net_mode.load()) {
    case kNetServer:
      if (client < 0 || client >= kNetMaxClients || !g_net_clients[client].used) return nullptr;
      return &g_net_clients[client].link;
    case kNetClient: return g_net_connected.load() && g_net_connection.recv.allocated() ? &g_net_connection : nullptr;
    default: return nullptr;
  }
}

}  // namespace

int InitNet(int version) {
  if (g_net_started.load()) return 1;
  uint16_t used = 0;
  if (!SocketStartup(static_cast<uint16_t>(version), &used)) {
    ReportError(1, "%s", kStartupFailed);
    return 0;
  }
  if (used == static_cast<uint16_t>(version)) {
    g_net_started.store(1);
    return 1;
  }
  ReportError(1, "%s", kWrongVersion);
  SocketCleanup();
  return 0;
}

void TermNet() {
  if (!g_net_started.load()) return;
  NetClose();  // no thread may outlive the socket layer
  SocketCleanup();
  g_net_started.store(0);
}

int NetThreadWait(SocketPollEntry* entries, int count, int timeout_ms) {
  // Without a waker (the system would not give one) nothing from the script side can end the
  // wait, so the thread comes back to look every few milliseconds instead.
  constexpr int kUnwakeableMs = 5;
  if (g_net_waker == kNoSocket && (timeout_ms < 0 || timeout_ms > kUnwakeableMs)) timeout_ms = kUnwakeableMs;
  entries[0] = {g_net_waker, true, false, false, false};
  const int n = SocketPoll(entries, count, timeout_ms);
  g_net_thread_waiting.store(false);
  if (n > 0 && entries[0].readable) SocketDrainWaker(g_net_waker);
  return n;
}

namespace {
// The place of the net_open that starts the thread, told with the thread's boxes.
std::string g_net_place;
}  // namespace

bool StartNetThread(void (*body)()) {
  g_net_thread = StartPlatformThread([body, place = g_net_place] {
    SetThreadErrorPlace(place.c_str());
    body();
  });
  return g_net_thread != nullptr;
}

void JoinNetThread() {
  if (!g_net_thread) return;
  // The thread may be showing an error box that the UI thread serves: keep serving while waiting.
  while (!JoinPlatformThread(g_net_thread, 10))
    if (IsUiThread()) ServePendingRequests();
  ClosePlatformThread(g_net_thread);
  g_net_thread = nullptr;
}

int NetOpen(const char* host, int port, const char* place) {
  NetClose();
  g_net_place = place ? place : "";
  // Ports outside 16 bits would wrap to some other port.
  if (port < 0 || port > 0xFFFF) return 0;
  if (g_net_waker == kNoSocket) g_net_waker = SocketOpenWaker();
  if (!host) {
    if (!StartNetServer(port)) return 0;
    g_net_mode.store(kNetServer);
    return 1;
  }
  if (!StartNetClient(host, port)) return 0;
  g_net_mode.store(kNetClient);
  return 1;
}

void NetClose() {
  g_net_server_loop.store(0);
  g_net_client_loop.store(0);
  SocketWake(g_net_waker);
  JoinNetThread();
  g_net_mode.store(kNetClosed);
  SocketClose(g_net_waker);
  g_net_waker = kNoSocket;
}

int NetSend(int client, const void* data, int n) {
  int k;
  bool wake;
  {
    NetLockGuard lock;
    NetLink* link = ScriptLink(client);
    if (!link || link->send_failed) return -1;
    if (n <= 0) return n;  // nothing moves: min(n, room) is n itself
    k = link->send.Put(static_cast<const uint8_t*>(data), n);
    wake = k > 0 && g_net_thread_waiting.exchange(false);
  }
  if (wake) SocketWake(g_net_waker);
  return k;
}

int NetRecv(int client, void* buffer, int n) {
  int k;
  bool wake;
  {
    NetLockGuard lock;
    NetLink* link = ScriptLink(client);
    if (!link) return -1;
    if (n <= 0) return n;
    const bool wanted_read = link->WantsRead(), failed = link->Failed();
    k = link->recv.Take(static_cast<uint8_t*>(buffer), n);
    link->Refill();
    // Room for the socket's bytes where there was none, a failure that was staged, or an ended
    // connection read empty, is news for the thread.
    wake = k > 0 && ((!wanted_read && link->WantsRead()) || (!failed && link->Failed()) || link->Finished()) &&
           g_net_thread_waiting.exchange(false);
  }
  if (wake) SocketWake(g_net_waker);
  return k;
}

int NetState() {
  switch (g_net_mode.load()) {
    case kNetServer: return g_net_server_running.load() ? 1 : 0;
    case kNetClient:
      if (g_net_connected.load()) return 1;
      return g_net_client_running.load() ? 2 : 0;
    default: return 0;
  }
}

int NetServerPort() { return g_net_mode.load() == kNetServer ? g_net_server_port.load() : 0; }
