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
}  // namespace

void NetLink::Flush() {
  while (!send_failed && send.Waiting() > 0) {
    int piece = send.ReadSpan();
    int sent = SocketSend(socket, send.data + send.read, piece);
    if (sent < 0 && Transient(SocketLastError())) return;
    if (sent <= 0) {
      send_failed = true;
      break;
    }
    send.AdvanceRead(sent);
    if (sent < piece) return;  // the socket is full: the rest goes when it can take more
  }
  if (send_failed) send.read = send.write;
}

void NetLink::Fill() {
  while (!peer_done && recv.Space() > 0) {
    int piece = recv.WriteSpan();
    int got = SocketRecv(socket, recv.data + recv.write, piece);
    if (got > 0) {
      recv.AdvanceWrite(got);
      if (got < piece) return;
      continue;
    }
    if (got < 0 && Transient(SocketLastError())) return;
    // Closed by the peer, or failed: either way nothing more comes.
    if (got < 0) recv_failed = true;
    peer_done = true;
  }
}
