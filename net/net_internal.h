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
#include "platform/cpu.h"

// A network thread's staging of received bytes behind each receive ring (a power of two).
constexpr int kNetStageSize = 64 * 1024;
enum : int { kInClosed = 1, kInFailed = 2 };
// What the network thread gathers from a send ring for one socket call.
constexpr int kNetOutSize = 64 * 1024;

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
  // Bytes the network thread has taken out of the send ring and not yet handed to the socket:
  // out[out_sent, out_size), up to kNetOutSize. Network thread only.
  uint8_t* out = nullptr;
  int out_size = 0;
  int out_sent = 0;
  // A send told the socket that more was coming: it must be pushed before the thread waits.
  bool out_held = false;
  // Bytes received beyond the receive ring's room wait in `in`, a ring of kNetStageSize bytes
  // with the indexes in_read and in_write. The script side moves them into the receive ring as it
  // makes room (under g_net_lock), so to the script they are just bytes still waiting in the
  // socket: one large receive costs far less than the ring-sized ones it replaces, and the thread
  // need not be woken for each ring. The thread writes the free part of `in` without the lock.
  uint8_t* in = nullptr;
  int in_read = 0;
  int in_write = 0;
  // The peer's close (kInClosed) or a failed receive (kInFailed) found behind staged bytes: it
  // takes effect once they are all in the receive ring, as it would after bytes in the socket.
  int in_end = 0;

  void Open(SocketHandle s);
  // Closes the socket and frees both rings.
  void Close();
  // Ended and read empty by the script: the link can go.
  bool Finished() const { return (peer_done || send_failed) && recv.Waiting() == 0; }
  // A send or a receive failed: a server lets such a client go at once, bytes unread or not.
  bool Failed() const { return send_failed || recv_failed; }
  // Sends what the send ring holds as far as the socket takes it now (a bounded turn). Network
  // thread only, without g_net_lock held: it takes the lock around the ring's indexes, not around
  // the socket call.
  void Flush();
  // Moves what the send ring holds to the end of `out`, as far as it has room: the count.
  int TakeSendRing();
  // Fills an empty `out` from the send ring, several rings' worth while the script keeps it
  // full; false when there is nothing to send.
  bool Gather();
  // Receives what the socket holds into the receive ring's room and the staging behind it; as
  // Flush.
  void Fill();
  // Moves staged bytes into the receive ring as far as it has room. Under g_net_lock.
  void Refill();
  int Staged() const { return (in_write - in_read) & (kNetStageSize - 1); }
  int StageSpace() const { return (in_read - in_write - 1) & (kNetStageSize - 1); }
  // Without staged bytes the socket is read when the ring has room, as ever; behind them, once
  // half the staging is free, so that it is refilled while the script still has plenty to read.
  bool WantsRead() const {
    if (peer_done || in_end) return false;
    return Staged() == 0 ? recv.Space() > 0 : StageSpace() >= kNetStageSize / 2;
  }
  bool WantsWrite() const { return !send_failed && (send.Waiting() > 0 || out_sent < out_size); }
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
      CpuRelax();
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
// Set by the network thread, under g_net_lock together with its look at the rings, when it found
// nothing to do and is about to wait. The script side wakes it only then (and only once), so a
// thread that is busy anyway costs the script no wake-up call.
extern std::atomic<bool> g_net_thread_waiting;
// The network thread's wait: up to timeout_ms (-1: until something is ready) for the entries, of
// which entry 0 must be the waker; it is drained here.
int NetThreadWait(SocketPollEntry* entries, int count, int timeout_ms);

// The network threads (net_server.cpp, net_client.cpp). Each returns 1 when its thread runs.
int StartNetServer(int port);
int StartNetClient(const char* host, int port);
// Starts the one network thread; false when it cannot be started.
bool StartNetThread(void (*body)());
// Waits for the network thread to end and frees its record.
void JoinNetThread();
