#include <algorithm>

#include "net/net_internal.h"

void NetLink::Open(SocketHandle s) {
  socket = s;
  send.Allocate();
  recv.Allocate();
  peer_done = send_failed = recv_failed = false;
}

void NetLink::Close() {
  SocketClose(socket);
  socket = kNoSocket;
  send.Free();
  recv.Free();
  peer_done = send_failed = recv_failed = false;
}

namespace {

bool Transient(int code) { return code == kSockWouldBlock || code == kSockInterrupted; }

// The socket calls run without g_net_lock: this thread alone reads the waiting bytes of the send
// ring and writes the free part of the receive ring, and the script side touches only the other
// part, so the script can refill (or drain) a ring while its last piece is on its way. At most
// half a ring moves per call so that the two sides overlap instead of taking turns.
constexpr int kPassBytes = kNetRingSize / 2;

// The first n bytes from index `from` of a ring, as at most two pieces split at its end.
void RingPieces(const NetRing& ring, int from, int n, SocketPiece pieces[2]) {
  const int first = std::min(n, kNetRingSize - from);
  pieces[0] = SocketPiece{ring.data + from, first};
  pieces[1] = SocketPiece{ring.data, n - first};
}

}  // namespace

void NetLink::Flush() {
  for (;;) {
    SocketPiece pieces[2];
    int want;
    {
      NetLockGuard lock;
      if (send_failed || send.Waiting() == 0) return;
      want = std::min(send.Waiting(), kPassBytes);
      RingPieces(send, send.read, want, pieces);
    }
    const int sent = SocketSendPieces(socket, pieces);
    const bool transient = sent < 0 && Transient(SocketLastError());
    NetLockGuard lock;
    if (transient) return;
    if (sent <= 0) {
      // What waits is dropped.
      send_failed = true;
      send.read = send.write;
      return;
    }
    send.AdvanceRead(sent);
    if (sent < want) return;  // the socket is full: the rest goes when it can take more
  }
}

void NetLink::Fill() {
  for (;;) {
    SocketPiece pieces[2];
    int want;
    {
      NetLockGuard lock;
      if (peer_done || recv.Space() == 0) return;
      want = std::min(recv.Space(), kPassBytes);
      RingPieces(recv, recv.write, want, pieces);
    }
    const int got = SocketRecvPieces(socket, pieces);
    const bool transient = got < 0 && Transient(SocketLastError());
    NetLockGuard lock;
    if (got > 0) {
      recv.AdvanceWrite(got);
      if (got < want) return;
      continue;
    }
    if (transient) return;
    // Closed by the peer, or failed: what the ring holds stays for the script to read (a server
    // lets a failed client go at once all the same).
    if (got < 0) recv_failed = true;
    peer_done = true;
    return;
  }
}
