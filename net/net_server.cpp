// The server thread: accepts up to five clients and moves bytes between their sockets and rings.
#include <vector>

#include "net/net_errors.h"
#include "net/net_internal.h"
#include "core/report_error.h"

namespace {

// クライアントの接続数が最大数を超えました
constexpr char kTooManyClients[] =
    "\x83N\x83\x89\x83"
    "C\x83"
    "A\x83\x93\x83g\x82\xcc\x90\xda\x91\xb1\x90\x94\x82\xaa\x8d\xc5\x91\xe5\x90\x94\x82\xf0"
    "\x92\xb4\x82\xa6\x82\xdc\x82\xb5\x82\xbd";

SocketHandle g_listen_socket = kNoSocket;

// Under g_net_lock.
void CloseNetClient(int i) {
  NetClient& c = g_net_clients[i];
  if (!c.used) return;
  c.used = 0;
  c.link.Close();
}

void CloseNetServer() {
  g_net_server_loop.store(0);
  SocketClose(g_listen_socket);
  g_listen_socket = kNoSocket;
  g_net_server_port.store(0);
  NetLockGuard lock;
  for (int i = 0; i < kNetMaxClients; ++i) CloseNetClient(i);
}

// Shows the socket error, closes s and fails.
bool FailWith(SocketHandle s) {
  ReportNetError();
  SocketClose(s);
  return false;
}

bool OpenListenSocket(int port) {
  if (!g_net_started.load()) return false;
  g_net_server_running.store(0);
  {
    NetLockGuard lock;
    for (int i = 0; i < kNetMaxClients; ++i) CloseNetClient(i);
  }
  SocketHandle s = SocketOpenTcp();
  if (s == kNoSocket) return FailWith(s);
  SocketSetReuseAddress(s);
  if (!SocketBind(s, 0, static_cast<uint16_t>(port))) return FailWith(s);
  if (!SocketListen(s, 5)) return FailWith(s);
  g_listen_socket = s;
  g_net_server_port.store(SocketLocalPort(s));
  return true;
}

// The index the new client got, or -1.
int AcceptNetClient() {
  SocketHandle s = SocketAccept(g_listen_socket);
  if (s == kNoSocket) {
    // The waiting connection went away before it was taken: nothing to tell.
    if (SocketLastError() != kSockWouldBlock) ReportNetError();
    return -1;
  }
  // Closing a client drops what it has not sent and resets the connection.
  if (!SocketSetAbortiveClose(s)) {
    FailWith(s);
    return -1;
  }
  {
    NetLockGuard lock;
    for (int i = 0; i < kNetMaxClients; ++i) {
      NetClient& c = g_net_clients[i];
      if (c.used) continue;
      c.link.Open(s);
      c.used = 1;
      return i;
    }
  }
  // Shown outside the lock: the box holds this thread until it is closed.
  ReportError(1, "%s", kTooManyClients);
  SocketClose(s);
  return -1;
}

// Sends what the clients' rings hold. Records are taken and freed only on this thread, so it reads
// `used` without the lock.
void FlushClientSends() {
  for (int i = 0; i < kNetMaxClients; ++i)
    if (g_net_clients[i].used) g_net_clients[i].link.Flush();
}

void NetServerThread() {
  // Entry 0 the waker, 1 the listener, 2.. the clients.
  SocketPollEntry entries[2 + kNetMaxClients];
  while (g_net_server_loop.load()) {
    FlushClientSends();
    entries[1] = {g_listen_socket, true, false, false, false};
    {
      // One look under the lock lets go of the clients that have ended or failed and decides
      // what to wait for: whatever the script changes after it finds the thread waiting.
      NetLockGuard lock;
      for (int i = 0; i < kNetMaxClients; ++i) {
        NetClient& c = g_net_clients[i];
        if (c.used && (c.link.Failed() || c.link.Finished())) CloseNetClient(i);
        entries[2 + i] = {c.used ? c.link.socket : kNoSocket, c.used && c.link.WantsRead(),
                          c.used && c.link.WantsWrite(), false, false};
      }
      g_net_thread_waiting.store(true);
    }
    // A failed wait just leads to the next pass.
    if (NetThreadWait(entries, 2 + kNetMaxClients, -1) <= 0) continue;
    if (!g_net_server_loop.load()) break;
    if (entries[1].readable) AcceptNetClient();
    for (int i = 0; i < kNetMaxClients; ++i) {
      NetClient& c = g_net_clients[i];
      // The socket must still be the one polled: a record freed and taken again is news.
      if (!c.used || !entries[2 + i].readable || c.link.socket != entries[2 + i].handle) continue;
      c.link.Fill();
      // A failed receive ends the client at once; a peer that closed in order stays until the
      // script has read what it sent. (A failure behind staged bytes is found by the next look.)
      NetLockGuard lock;
      if (c.link.recv_failed) CloseNetClient(i);
    }
  }
  CloseNetServer();
  g_net_server_running.store(0);
}

}  // namespace

int StartNetServer(int port) {
  g_net_server_loop.store(1);
  if (!OpenListenSocket(port)) return 0;
  g_net_server_running.store(1);
  if (StartNetThread(NetServerThread)) return 1;
  CloseNetServer();
  g_net_server_running.store(0);
  return 0;
}
