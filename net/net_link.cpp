#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/net_internal.h"
#include "platform/cpu.h"

void NetLink::Open(SocketHandle s) {
  socket = s;
  send.Allocate();
  recv.Allocate();
  delete[] out;
  out = new uint8_t[kNetOutSize];
  out_size = out_sent = 0;
  out_held = false;
  delete[] in;
  in = new uint8_t[kNetStageSize];
  in_read = in_write = in_end = 0;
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
  in_read = in_write = in_end = 0;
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
// How long the thread waits for a script that keeps its send ring full to fill it again.
constexpr int kGatherWaitUs = 20;

// The first n bytes from index `from` of a ring of `size` bytes, as at most two pieces split at
// its end.
void RingPieces(uint8_t* data, int size, int from, int n, SocketPiece pieces[2]) {
  const int first = std::min(n, size - from);
  pieces[0] = SocketPiece{data + from, first};
  pieces[1] = SocketPiece{data, n - first};
}

void RingPieces(const NetRing& ring, int from, int n, SocketPiece pieces[2]) {
  RingPieces(ring.data, kNetRingSize, from, n, pieces);
}

}  // namespace

int NetLink::TakeSendRing() {
  int from, n;
  {
    NetLockGuard lock;
    if (send_failed) return 0;
    from = send.read;
    n = std::min(send.Waiting(), kNetOutSize - out_size);
  }
  if (n == 0) return 0;
  // The waiting bytes stay this thread's until the read index moves past them, so they are
  // copied without the lock; the script can refill the ring as soon as the index moves.
  SocketPiece pieces[2];
  RingPieces(send, from, n, pieces);
  std::memcpy(out + out_size, pieces[0].data, pieces[0].n);
  std::memcpy(out + out_size + pieces[0].n, pieces[1].data, pieces[1].n);
  out_size += n;
  NetLockGuard lock;
  send.AdvanceRead(n);
  return n;
}

bool NetLink::Gather() {
  out_size = out_sent = 0;
  int took = TakeSendRing();
  if (took == 0) return false;
  // A full ring means the script queues faster than the socket is fed. It refills the ring within
  // moments of finding room, and one call for several rings costs far less than one per ring,
  // so the thread waits that moment (and no more) before it sends.
  while (took == kNetRingSize - 1 && kNetOutSize - out_size >= kNetRingSize - 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(kGatherWaitUs);
    bool full = false;
    while (!full && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 16; ++i) CpuRelax();
      NetLockGuard lock;
      full = send.Waiting() == kNetRingSize - 1;
    }
    if (!full) break;
    took = TakeSendRing();
  }
  return true;
}

void NetLink::Flush() {
  for (int pass = 0; pass < kPassesPerTurn; ++pass) {
    if (out_sent == out_size && !Gather()) {
      if (out_held && !send_failed) SocketPush(socket);
      out_held = false;
      return;
    }
    // Gathering that stopped for want of room in `out` means the script still queues faster than
    // the socket is fed: let the socket join what follows into full packets. What it holds back is
    // pushed above once the ring runs dry.
    const bool more = kNetOutSize - out_size < kNetRingSize - 1;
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
  const int n = std::min(Staged(), recv.Space());
  if (n > 0) {
    SocketPiece pieces[2];
    RingPieces(in, kNetStageSize, in_read, n, pieces);
    recv.Put(static_cast<const uint8_t*>(pieces[0].data), pieces[0].n);
    recv.Put(static_cast<const uint8_t*>(pieces[1].data), pieces[1].n);
    in_read = (in_read + n) & (kNetStageSize - 1);
  }
  if (in_end && Staged() == 0) {
    peer_done = true;
    recv_failed = in_end == kInFailed;
    in_end = 0;
  }
}

void NetLink::Fill() {
  // The ring's free room first when nothing is staged, then the staging's: one call takes as
  // much as the socket has.
  SocketPiece pieces[4] = {};
  int ring_want = 0;
  {
    NetLockGuard lock;
    if (!WantsRead()) return;
    // Staged bytes come before anything the socket still holds.
    if (Staged() == 0) {
      ring_want = recv.Space();
      RingPieces(recv, recv.write, ring_want, pieces);
    }
    RingPieces(in, kNetStageSize, in_write, StageSpace(), pieces + 2);
  }
  const int got = SocketRecvPieces(socket, pieces, 4);
  const bool transient = got < 0 && Transient(SocketLastError());
  NetLockGuard lock;
  if (got > 0) {
    const int to_ring = std::min(got, ring_want);
    recv.AdvanceWrite(to_ring);
    in_write = (in_write + got - to_ring) & (kNetStageSize - 1);
    // The script may have made room meanwhile: staged bytes never wait beside a ring with room.
    Refill();
    return;
  }
  if (transient) return;
  // Closed by the peer, or failed: it counts once the staged bytes are in the ring, and what the
  // ring holds stays for the script to read (a server lets a failed client go at once all the
  // same).
  in_end = got < 0 ? kInFailed : kInClosed;
  Refill();
}
