// The client thread: connects to one server and moves bytes between the socket and the rings.
#include "net/net_errors.h"
#include "net/net_internal.h"
#include "core/report_error.h"

namespace {

// サーバーに接続できません
constexpr char kCannotConnect[] =
    "\x83T\x81[\x83o\x81[\x82\xc9\x90\xda\x91\xb1\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

void ResetNetConnection() {
  NetLockGuard lock;
  g_net_connection.Close();
  g_net_host.clear();
  g_net_connected.store(0);
}

// 1 once connected; 0 after a failure (shown) or when asked to stop while connecting.
bool ConnectToServer() {
  if (!g_net_started.load()) {
    SetSocketLastError(kSockNotInitialised);
    ReportNetError();
    return false;
  }
  uint32_t address = 0;
  if (!ResolveIpv4(g_net_host.c_str(), &address)) {
    ReportError(1, "%s", kCannotConnect);
    return false;
  }
  SocketHandle s = SocketOpenTcp();
  if (s == kNoSocket) {
    ReportNetError();
    return false;
  }
  {
    NetLockGuard lock;
    g_net_connection.socket = s;
  }
  // The connect is waited for beside the waker, so that net_close need not wait for it.
  int state = SocketConnect(s, address, g_net_port);
  while (state == 0 && g_net_client_loop.load()) {
    SocketPollEntry entries[2];
    entries[1] = {s, false, true, false, false};
    const int n = NetThreadWait(entries, 2, -1);
    if (n < 0) state = -1;
    else if (entries[1].writable) state = SocketConnectWait(s, 0);
  }
  if (state < 0) ReportNetError();
  if (state <= 0) return false;
  g_net_connected.store(1);
  return true;
}

void NetClientThread() {
  if (ConnectToServer()) {
    SocketPollEntry entries[2];
    while (g_net_client_loop.load()) {
      g_net_connection.Flush();
      {
        NetLockGuard lock;
        if (g_net_connection.Finished()) break;
        entries[1] = {g_net_connection.socket, g_net_connection.WantsRead(), g_net_connection.WantsWrite(), false,
                      false};
        g_net_thread_waiting.store(true);
      }
      // Everything the thread waits for wakes it: the socket, or the script side through the waker.
      if (NetThreadWait(entries, 2, -1) <= 0) continue;
      if (!g_net_client_loop.load()) break;
      if (entries[1].readable) g_net_connection.Fill();
    }
  }
  ResetNetConnection();
  g_net_client_running.store(0);
}

}  // namespace

int StartNetClient(const char* host, int port) {
  ResetNetConnection();
  g_net_port = static_cast<uint16_t>(port);
  g_net_host = host;
  {
    NetLockGuard lock;
    g_net_connection.Open(kNoSocket);
  }
  g_net_client_loop.store(1);
  g_net_client_running.store(1);
  // The thread may already have failed and ended: the result tells only that it was started.
  if (StartNetThread(NetClientThread)) return 1;
  g_net_client_running.store(0);
  ResetNetConnection();
  return 0;
}
