// State shared by the script side and the network threads. The rings, their indexes and the
// records' used flags change only under g_net_lock; the loop, running and connected flags are
// single words, written by one side and read by the other.
#pragma once

#include <atomic>
#include "platform/thread.h"
#include <string>

#include "net/net.h"
#include "net/net_ring.h"
#include "platform/socket.h"

// One connection: its rings, its socket and how far it has come to an end.
struct NetLink {
  NetRing send;
  NetRing recv;
  SocketHandle socket = kNoSocket;
  // The peer will send nothing more (closed, reset or failed): no more reads.
  bool peer_done = false;
  // Sending failed: what waits to be sent is dropped and the script can queue no more.
  bool send_failed = false;
  // Receiving failed (an error, not the peer's orderly close).
  bool recv_failed = false;

  void Open(SocketHandle s);
  // Closes the socket and frees both rings.
  void Close();
  // Ended and read empty by the script: the link can go.
  bool Finished() const { return (peer_done || send_failed) && recv.Waiting() == 0; }
  // A send or a receive failed: a server lets such a client go at once, bytes unread or not.
  bool Failed() const { return send_failed || recv_failed; }
  // Sends what the send ring holds as far as the socket takes it now. Network thread only, without
  // g_net_lock held: it takes the lock around the ring's indexes, not around the socket call.
  void Flush();
  // Receives what the socket holds as far as the receive ring has room; as Flush.
  void Fill();
  bool WantsRead() const { return !peer_done && recv.Space() > 0; }
  bool WantsWrite() const { return !send_failed && send.Waiting() > 0; }
};

struct NetClient {
  int used = 0;
  NetLink link;
};

extern CriticalSection g_net_lock;

// Takes g_net_lock for its scope. The lock is only ever held for index updates and short copies,
// so a waiter first retries for a moment: going to sleep on it and being woken costs far more.
class NetLockGuard {
 public:
  NetLockGuard() {
    for (int i = 0; i < kSpins; ++i) {
      if (g_net_lock.TryEnter()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    g_net_lock.Enter();
  }
  ~NetLockGuard() { g_net_lock.Leave(); }
  NetLockGuard(const NetLockGuard&) = delete;
  NetLockGuard& operator=(const NetLockGuard&) = delete;

 private:
  static constexpr int kSpins = 200;
};
extern NetClient g_net_clients[kNetMaxClients];
extern NetLink g_net_connection;
extern std::atomic<int> g_net_server_loop;
extern std::atomic<int> g_net_server_running;
extern std::atomic<int> g_net_server_port;
extern std::atomic<int> g_net_client_loop;
extern std::atomic<int> g_net_client_running;
extern std::atomic<int> g_net_connected;
extern std::string g_net_host;
extern uint16_t g_net_port;
extern std::atomic<int> g_net_started;
// Wakes the network thread when the script side changed a ring or asks it to stop.
extern SocketHandle g_net_waker;

// The network threads (net_server.cpp, net_client.cpp). Each returns 1 when its thread runs.
int StartNetServer(int port);
int StartNetClient(const char* host, int port);
// Starts the one network thread; false when it cannot be started.
bool StartNetThread(void (*body)());
// Waits for the network thread to end and frees its record.
void JoinNetThread();
