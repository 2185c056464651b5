/*
 * Wraps the Linux IPv4 TCP calls for callers that wait only through poll: descriptors are created
 * non-blocking, and failures come back as return values. A failing call usually passes through
 * Fail, which turns errno into an engine code kept per thread; success leaves the older code in
 * place, so it is worth reading only right after a failure. A client opens, connects and, on 0,
 * finishes with SocketConnectWait; a server binds, listens and accepts. Wakers are eventfds,
 * ordinary descriptors, which is why SocketPoll can mix them with sockets.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

thread_local int t_last_error = 0;

// errno values and the engine's codes for them (the classic socket numbering).
struct ErrnoCode {
  int err;
  int code;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},        {EPERM, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},        {ENFILE, 10024},
    {EAGAIN, 10035},          {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {ENOMEM, 10055},          {EISCONN, 10056},       {ENOTCONN, 10057},
    {EPIPE, 10058},           {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},        {EDQUOT, 10069},
    {ESTALE, 10070},          {EREMOTE, 10071},
};

// Takes the first matching row; an errno without a row gives 0, so a failure can leave code 0
// behind.
int CodeOfErrno(int err) {
  // POSIX lets the two names have different values; folding them lets one table row serve both.
  if (err == EWOULDBLOCK) err = EAGAIN;
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  return 0;
}

// Records errno's code and passes result on, for the one-line failure paths.
template <class T>
T Fail(T result) {
  // errno must still be the failed call's own, so nothing that could change it may run between
  // that call and Fail.
  t_last_error = CodeOfErrno(errno);
  return result;
}

sockaddr_in Address(uint32_t ipv4, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ipv4);
  a.sin_port = htons(port);
  return a;
}

bool SetIntOption(SocketHandle s, int level, int name, int value) {
  if (setsockopt(s, level, name, &value, sizeof value) != 0) return Fail(false);
  return true;
}

}  // namespace

int SocketLastError() { return t_last_error; }
void SetSocketLastError(int code) { t_last_error = code; }

bool SocketStartup(uint16_t requested, uint16_t* used) {
  // Version words carry the major number in the low byte.
  int want = (requested & 0xFF) << 8 | requested >> 8;
  // With the bytes swapped, a plain comparison ranks the major number first: a request of 0x0102
  // (version 2.1) becomes 0x0201.
  if (want < 0x0101) {
    t_last_error = kSockVersionNotSupported;
    return false;
  }
  // The cap reads the same in either byte order, so it needs no swapping back. A request of 0x0003
  // gives 0x0300, which is above the cap, and yields 0x0202; lower requests are echoed as they
  // came.
  if (used) *used = want > 0x0202 ? 0x0202 : requested;
  return true;
}

void SocketCleanup() {}

SocketHandle SocketOpenTcp() {
  SocketHandle s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return s < 0 ? Fail(kNoSocket) : s;
}

void SocketClose(SocketHandle s) {
  if (s >= 0) close(s);
}

bool SocketSetReuseAddress(SocketHandle s) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }

bool SocketSetAbortiveClose(SocketHandle s) {
  // Linger switched on with zero seconds is the pair that makes close() reset the connection.
  linger l{1, 0};
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return Fail(false);
  return true;
}

bool SocketBind(SocketHandle s, uint32_t ipv4, uint16_t port) {
  sockaddr_in a = Address(ipv4, port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(false);
  return true;
}

bool SocketListen(SocketHandle s, int backlog) {
  if (listen(s, backlog) != 0) return Fail(false);
  return true;
}

int SocketLocalPort(SocketHandle s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return Fail(-1);
  return ntohs(a.sin_port);
}

SocketHandle SocketAccept(SocketHandle listener) {
  SocketHandle s;
  // Accepted sockets do not inherit the listener's non-blocking flag on Linux, so it is asked for
  // again here.
  do s = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  return s < 0 ? Fail(kNoSocket) : s;
}

int SocketConnect(SocketHandle s, uint32_t ipv4, uint16_t port) {
  sockaddr_in a = Address(ipv4, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 1;
  // An interrupted connect carries on in the kernel; calling connect again would be wrong, so it
  // counts as under way too.
  if (errno == EINPROGRESS || errno == EINTR) return 0;
  return Fail(-1);
}

int SocketConnectWait(SocketHandle s, int timeout_ms) {
  pollfd p{s, POLLOUT, 0};
  int n = poll(&p, 1, timeout_ms);
  // A signal can end the wait early, so 0 does not prove that the whole timeout has passed.
  if (n < 0) return errno == EINTR ? 0 : Fail(-1);
  if (n == 0) return 0;
  int err = 0;
  socklen_t len = sizeof err;
  // Poll reports a finished attempt whether it succeeded or not; only SO_ERROR tells which.
  // Reading it also clears it.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(-1);
  if (err != 0) {
    // The error arrives as the option's value, not in errno, so Fail would record the wrong code.
    t_last_error = CodeOfErrno(err);
    return -1;
  }
  return 1;
}

int SocketSend(SocketHandle s, const void* data, int n, bool more) {
  if (n <= 0) return 0;
  // The kernel may take only part of the data; the caller must send the remainder itself.
  ssize_t r = send(s, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
  return r < 0 ? Fail(-1) : static_cast<int>(r);
}

void SocketPush(SocketHandle s) {
  // Clearing the cork sends what waits in the socket (by Nagle's rules, as a plain send would),
  // whether or not the socket was corked; a socket that has failed has nothing to send.
  int off = 0;
  if (s >= 0) setsockopt(s, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

int SocketRecv(SocketHandle s, void* buffer, int n) {
  // This 0 looks the same as the peer's close, so callers need a positive n to tell them apart.
  if (n <= 0) return 0;
  ssize_t r = recv(s, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
  return r < 0 ? Fail(-1) : static_cast<int>(r);
}

namespace {
constexpr int kMaxPieces = 4;
// The pieces with bytes in them as iovecs; their count.
int PieceVectors(const SocketPiece* pieces, int n, iovec* out) {
  int count = 0;
  // Bounding i also bounds count, which keeps out within its kMaxPieces slots; later pieces are
  // ignored. Sizes 0 and 10 give a single vector of 10.
  for (int i = 0; i < n && i < kMaxPieces; ++i)
    if (pieces[i].n > 0) out[count++] = iovec{pieces[i].data, static_cast<size_t>(pieces[i].n)};
  return count;
}
}  // namespace

int SocketRecvPieces(SocketHandle s, const SocketPiece pieces[2]) { return SocketRecvPieces(s, pieces, 2); }

int SocketRecvPieces(SocketHandle s, const SocketPiece* pieces, int count) {
  iovec v[kMaxPieces];
  msghdr m{};
  m.msg_iov = v;
  m.msg_iovlen = static_cast<size_t>(PieceVectors(pieces, count, v));
  if (m.msg_iovlen == 0) return 0;
  ssize_t r = recvmsg(s, &m, MSG_DONTWAIT);
  return r < 0 ? Fail(-1) : static_cast<int>(r);
}

bool SocketBytesReadable(SocketHandle s, int* n) {
  int count = 0;
  if (ioctl(s, FIONREAD, &count) != 0) return Fail(false);
  *n = count;
  return true;
}

SocketHandle SocketOpenWaker() {
  // The counter starts at 0, which poll sees as not readable; any wake makes it readable until
  // drained.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd < 0 ? Fail(kNoSocket) : fd;
}

void SocketWake(SocketHandle waker) {
  uint64_t one = 1;
  // A full counter already wakes the poll; nothing to do about a failed write.
  if (waker >= 0 && write(waker, &one, sizeof one) < 0) return;
}

// One read resets the whole counter, so three wakes need one drain. Drain before looking at the
// state the wakes announce, or a wake arriving in between is lost.
void SocketDrainWaker(SocketHandle waker) {
  uint64_t count;
  if (waker >= 0 && read(waker, &count, sizeof count) < 0) return;
}

int SocketPoll(SocketPollEntry* entries, int count, int timeout_ms) {
  std::vector<pollfd> fds(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    SocketPollEntry& e = entries[i];
    // Cleared before the wait, so an interrupted or failed poll leaves no stale results.
    e.readable = e.writable = false;
    short events = static_cast<short>((e.want_read ? POLLIN : 0) | (e.want_write ? POLLOUT : 0));
    // A negative fd is skipped by poll itself; so is an entry that waits for nothing, which
    // would otherwise report a broken connection again and again.
    fds[i] = pollfd{events ? e.handle : kNoSocket, events, 0};
  }
  int n = poll(fds.data(), fds.size(), timeout_ms);
  // An interrupted wait looks like a timeout: 0 entries ready.
  if (n < 0) return errno == EINTR ? 0 : Fail(-1);
  for (int i = 0; i < count; ++i) {
    short r = fds[i].revents;
    // Poll raises these flags unasked. They are passed on as readiness in the wanted directions,
    // so the caller's next send or receive meets the error.
    bool broken = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    entries[i].readable = (r & POLLIN) != 0 || (broken && entries[i].want_read);
    entries[i].writable = (r & POLLOUT) != 0 || (broken && entries[i].want_write);
  }
  return n;
}

bool ResolveIpv4(const char* host, uint32_t* ipv4) {
  if (!host || !*host) {
    t_last_error = kSockHostNotFound;
    return false;
  }
  // Dotted forms first, the short ones ("127.1") included.
  in_addr dotted{};
  // "127.1" gives 0x7F000001 here without any name lookup.
  if (inet_aton(host, &dotted) != 0) {
    *ipv4 = ntohl(dotted.s_addr);
    return true;
  }
  addrinfo hints{};
  // Restricting results to IPv4 is what makes the sockaddr_in cast below valid; the first address
  // listed is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int r = getaddrinfo(host, nullptr, &hints, &list);
  if (r != 0 || !list) {
    // getaddrinfo returns its own error codes, so they are mapped here instead of through errno.
    switch (r) {
      case EAI_AGAIN: t_last_error = 11002; break;
      case EAI_FAIL: t_last_error = 11003; break;
      case EAI_NODATA: t_last_error = 11004; break;
      default: t_last_error = kSockHostNotFound; break;
    }
    if (list) freeaddrinfo(list);
    return false;
  }
  *ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return true;
}
