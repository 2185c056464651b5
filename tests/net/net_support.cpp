/*
 * Drives both ends of a connection for the network tests. The peer side uses plain loopback
 * sockets, with poll bounding the waits for input. The engine side repeats NetSend and NetRecv
 * through WaitFor, because one call may move only part of the bytes. Error boxes arrive through
 * the shell hook in one list guarded by a mutex. The fixtures start the socket layer before
 * opening anything, and in TearDown they close the engine's network before the test's own sockets.
 */
#include "net_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/net.h"
#include "platform/encoding.h"
#include "core/config.h"
#include "core/shell_hooks.h"

namespace net_test {

namespace {

std::mutex g_boxes_mutex;
// One list serves all recorders, and constructing a recorder clears it, so only one should live at
// a time.
std::vector<std::string> g_boxes;

int RecordBox(const char* text, const char*, uint32_t) {
  std::lock_guard<std::mutex> lock(g_boxes_mutex);
  g_boxes.push_back(SjisToUtf8(text));
  return 1;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A hang-up or error also makes poll return above 0, so the recv that follows reports it instead
// of blocking.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

bool WaitFor(const std::function<bool()>& cond, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    // The last call catches a condition that came true during the final sleep. No call follows one
    // that returned true, so conditions may have side effects.
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// port is written only on success.
int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    CloseFd(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int AcceptWithin(int listener, int timeout_ms) {
  if (!WaitReadable(listener, timeout_ms)) return -1;
  return accept(listener, nullptr, nullptr);
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it SIGPIPE
    // would end the test process.
    ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

std::string RecvExactly(int fd, size_t n, int timeout_ms) {
  std::string out;
  char buffer[65536];
  while (out.size() < n) {
    if (!WaitReadable(fd, timeout_ms)) break;
    // Asking for no more than is missing leaves later bytes in the socket for the next call.
    ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

bool PeerClosedWithin(int fd, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    // The end time is fixed, so arriving data cannot prolong the wait. A negative timeout must not
    // reach poll, which would then wait forever.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !WaitReadable(fd, left)) return false;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

void ResetFd(int fd) {
  if (fd < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset; it must be set
  // before the close.
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

int UnusedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  CloseFd(fd);
  return port;
}

BoxRecorder::BoxRecorder() {
  {
    std::lock_guard<std::mutex> lock(g_boxes_mutex);
    g_boxes.clear();
  }
  SetShellBoxHook(RecordBox);
}

BoxRecorder::~BoxRecorder() { SetShellBoxHook(nullptr); }

std::vector<std::string> BoxRecorder::Texts() {
  std::lock_guard<std::mutex> lock(g_boxes_mutex);
  return g_boxes;
}

bool BoxRecorder::WaitForText(const std::string& utf8, int timeout_ms) {
  return WaitFor(
      [&] {
        auto texts = Texts();
        return std::find(texts.begin(), texts.end(), utf8) != texts.end();
      },
      timeout_ms);
}

std::string RecvFromEngine(int client, size_t n, int timeout_ms) {
  std::string out;
  char buffer[4096];
  WaitFor(
      [&] {
        int k = NetRecv(client, buffer, static_cast<int>(std::min(sizeof buffer, n - out.size())));
        if (k > 0) out.append(buffer, static_cast<size_t>(k));
        // A result of 0 means nothing is waiting yet and polls again; a negative one ends the wait
        // early, and the caller gets what had arrived.
        return out.size() >= n || k < 0;
      },
      timeout_ms);
  return out;
}

bool SendFromEngine(int client, const std::string& bytes, int timeout_ms) {
  size_t done = 0;
  return WaitFor(
             [&] {
               int k = NetSend(client, bytes.data() + done, static_cast<int>(bytes.size() - done));
               if (k > 0) done += static_cast<size_t>(k);
               return done == bytes.size() || k < 0;
             },
             timeout_ms) &&
         done == bytes.size();
}

void NetTest::SetUp() {
  g_error = 1;
  ASSERT_EQ(InitNet(0x0101), 1);
}

void NetTest::TearDown() { NetClose(); }

std::string PatternBytes(size_t n, int seed) {
  std::string s(n, '\0');
  // The product alone would repeat every 256 bytes; the i / 251 term shifts it. With seed 0, byte
  // 0 is 0 but byte 256 is 3328 + 1, which is stored as 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + i / 251 + seed);
  return s;
}

void ServerPeerTest::SetUp() {
  NetTest::SetUp();
  ASSERT_EQ(NetOpen(nullptr, 0), 1);
  peer_ = ConnectLoopback(NetServerPort());
  ASSERT_GE(peer_, 0);
  // The connect can succeed before the engine has taken the connection; a receive of size 0
  // answers 0 once client 0 is there.
  ASSERT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == 0; }));
}

void ServerPeerTest::TearDown() {
  NetTest::TearDown();
  CloseFd(peer_);
}

void ClientPeerTest::SetUp() {
  NetTest::SetUp();
  listener_ = ListenLoopback(&port_);
  ASSERT_GE(listener_, 0);
}

void ClientPeerTest::TearDown() {
  NetTest::TearDown();
  CloseFd(peer_);
  CloseFd(listener_);
}

void ClientPeerTest::Open(const char* host) {
  ASSERT_EQ(NetOpen(host, port_), 1);
  peer_ = AcceptWithin(listener_);
  ASSERT_GE(peer_, 0);
  // The accept can finish before the engine marks itself connected, and until then its sends are
  // refused.
  ASSERT_TRUE(WaitFor([] { return NetState() == 1; }));
}

}  // namespace net_test
