// TCP over IPv4 for the network layer. Every socket is non-blocking: a call that would wait fails
// with kSockWouldBlock, connects finish through SocketConnectWait, and one SocketPoll waits on a
// set of sockets and wakers, so no caller is ever stuck inside a socket call. Failures leave the
// engine's socket error code (the numbering the error texts use) in SocketLastError() of the
// calling thread.
#pragma once

#include <cstdint>

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// The engine's socket error codes the network layer looks at; every code SocketLastError() can
// give is one of the error-text table's, or 0 for a failure with no code of its own.
enum : int {
  kSockInterrupted = 10004,
  kSockInvalidArgument = 10022,
  kSockWouldBlock = 10035,
  kSockMessageSize = 10040,
  kSockConnectionReset = 10054,
  kSockConnectionRefused = 10061,
  kSockVersionNotSupported = 10092,
  kSockNotInitialised = 10093,
  kSockHostNotFound = 11001,
};

// The code of the last failed socket call on this thread.
int SocketLastError();
void SetSocketLastError(int code);

// Start-up: the highest version (minor << 8 | major, as version words are written) this layer
// serves that is not above the requested one goes to *used. False (with the code set) when the
// request is below version 1.1.
bool SocketStartup(uint16_t requested, uint16_t* used);
void SocketCleanup();

SocketHandle SocketOpenTcp();
void SocketClose(SocketHandle s);
bool SocketSetReuseAddress(SocketHandle s);
// Closing drops unsent data and resets the connection instead of a graceful close.
bool SocketSetAbortiveClose(SocketHandle s);
// ipv4 in host byte order (0: every local address); port 0 picks a free one.
bool SocketBind(SocketHandle s, uint32_t ipv4, uint16_t port);
bool SocketListen(SocketHandle s, int backlog);
// The port a bound socket stands on, or -1.
int SocketLocalPort(SocketHandle s);
// kNoSocket with kSockWouldBlock when no connection waits.
SocketHandle SocketAccept(SocketHandle listener);

// Starts a connect: 1 connected, 0 under way (finish with SocketConnectWait), -1 failed.
int SocketConnect(SocketHandle s, uint32_t ipv4, uint16_t port);
// Waits up to timeout_ms for a connect under way: 1 connected, 0 still under way, -1 failed.
int SocketConnectWait(SocketHandle s, int timeout_ms);

// Bytes sent or received; -1 on failure (kSockWouldBlock: nothing could move now). SocketRecv
// returns 0 when the peer has closed. A send never raises a signal on a closed connection.
// With `more` the caller has further bytes coming at once: the layer may hold a short tail back
// to go out with them, until the next send without `more` or SocketPush.
int SocketSend(SocketHandle s, const void* data, int n, bool more = false);
int SocketRecv(SocketHandle s, void* buffer, int n);
// Sends at once whatever sends with `more` held back (under the usual rules for small pieces).
void SocketPush(SocketHandle s);
// Receives into two pieces in one call (a ring's two ends): the first piece fills before the
// second. Results as above, counted over both.
struct SocketPiece {
  void* data;
  int n;
};
int SocketRecvPieces(SocketHandle s, const SocketPiece pieces[2]);
// Receives into `count` pieces (at most 4) in one call, filling them in order; as above.
int SocketRecvPieces(SocketHandle s, const SocketPiece* pieces, int count);
// Bytes that can be read at once (0 after the peer closed); false on failure.
bool SocketBytesReadable(SocketHandle s, int* n);

// A waker: a handle that SocketPoll can wait on beside sockets, made ready by SocketWake from
// any thread and quiet again after SocketDrainWaker.
SocketHandle SocketOpenWaker();
void SocketWake(SocketHandle waker);
void SocketDrainWaker(SocketHandle waker);

struct SocketPollEntry {
  SocketHandle handle;
  bool want_read;
  bool want_write;
  bool readable;  // out: data, a waiting connection, the peer's close or an error
  bool writable;  // out
};
// Waits up to timeout_ms (0: a look) for any entry to be ready; the number of ready entries, or
// -1 on failure. Entries with kNoSocket are skipped.
int SocketPoll(SocketPollEntry* entries, int count, int timeout_ms);

// A dotted IPv4 address or a host name to an address in host byte order; false (with the code
// set) when the name cannot be resolved.
bool ResolveIpv4(const char* host, uint32_t* ipv4);
