#include <algorithm>
#include <cstring>

#include "net/net_internal.h"

void NetLink::Open(SocketHandle s) {
  socket = s;
  send.Allocate();
  recv.Allocate();
  delete[] out;
  out = new uint8_t[kNetRingSize];
  out_size = out_sent = 0;
  out_held = false;
  delete[] in;
  in = new uint8_t[kNetStageSize];
  in_size = in_taken = 0;
  peer_done = send_failed = recv_failed = false;
}

void NetLink::Close() {
  SocketClose(socket);
  socket = kNoSocket;
  send.Free();
  recv.Free();
  delete[] out;
  out = nullptr;
  out_size = out_sent = 0;
  out_held = false;
  delete[] in;
  in = nullptr;
  in_size = in_taken = 0;
  peer_done = send_failed = recv_failed = false;
}

namespace {

bool Transient(int code) { return code == kSockWouldBlock || code == kSockInterrupted; }

// The socket calls run without g_net_lock: this thread alone reads the waiting bytes of the send
// ring and writes the free part of the receive ring, and the script side touches only the other
// part, so the script can refill (or drain) a ring while its last piece is on its way.

// Passes over one link before the thread looks at the others (and at its waker) again, so a
// script that keeps one ring busy does not starve the rest.
constexpr int kPassesPerTurn = 64;

// The first n bytes from index `from` of a ring, as at most two pieces split at its end.
void RingPieces(const NetRing& ring, int from, int n, SocketPiece pieces[2]) {
  const int first = std::min(n, kNetRingSize - from);
  pieces[0] = SocketPiece{ring.data + from, first};
  pieces[1] = SocketPiece{ring.data, n - first};
}

}  // namespace

bool NetLink::TakeSendRing() {
  int from, n;
  {
    NetLockGuard lock;
    if (send_failed || send.Waiting() == 0) return false;
    from = send.read;
    n = send.Waiting();
  }
  // The waiting bytes stay this thread's until the read index moves past them, so they are
  // copied without the lock; the script can refill the ring as soon as the index moves.
  SocketPiece pieces[2];
  RingPieces(send, from, n, pieces);
  std::memcpy(out, pieces[0].data, pieces[0].n);
  std::memcpy(out + pieces[0].n, pieces[1].data, pieces[1].n);
  out_size = n;
  out_sent = 0;
  NetLockGuard lock;
  send.AdvanceRead(n);
  return true;
}

void NetLink::Flush() {
  for (int pass = 0; pass < kPassesPerTurn; ++pass) {
    if (out_sent == out_size && !TakeSendRing()) {
      if (out_held && !send_failed) SocketPush(socket);
      out_held = false;
      return;
    }
    // A full ring means the script queues faster than the socket is fed: let the socket gather
    // several rings into one packet instead of sending each on its own. What it holds back is
    // pushed above once the ring runs dry.
    const bool more = out_size == kNetRingSize - 1;
    const int want = out_size - out_sent;
    const int sent = SocketSend(socket, out + out_sent, want, more);
    if (sent < 0 && Transient(SocketLastError())) return;
    if (sent <= 0) {
      // What waits is dropped.
      NetLockGuard lock;
      send_failed = true;
      send.read = send.write;
      out_size = out_sent = 0;
      out_held = false;
      return;
    }
    out_held = out_held || more;
    out_sent += sent;
    if (sent < want) return;  // the socket is full: the rest goes when it can take more
  }
}

void NetLink::Refill() {
  const int n = recv.Put(in + in_taken, Staged());
  in_taken += n;
  if (in_taken == in_size) in_size = in_taken = 0;
}

void NetLink::Fill() {
  // The ring's free room first, the staging behind it: one call takes as much as the socket has.
  SocketPiece pieces[3];
  int want;
  {
    NetLockGuard lock;
    // Staged bytes come before anything the socket still holds.
    if (peer_done || recv.Space() == 0 || Staged() > 0) return;
    want = recv.Space();
    RingPieces(recv, recv.write, want, pieces);
  }
  pieces[2] = SocketPiece{in, kNetStageSize};
  const int got = SocketRecvPieces(socket, pieces, 3);
  const bool transient = got < 0 && Transient(SocketLastError());
  NetLockGuard lock;
  if (got > 0) {
    recv.AdvanceWrite(std::min(got, want));
    in_taken = 0;
    in_size = std::max(got - want, 0);
    return;
  }
  if (transient) return;
  // Closed by the peer, or failed: what the ring holds stays for the script to read (a server
  // lets a failed client go at once all the same).
  if (got < 0) recv_failed = true;
  peer_done = true;
}
