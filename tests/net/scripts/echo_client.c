// A client that talks to the test's echo server. net_setup.h (written by the test) includes the
// builtin header and defines PORT, the server's port.
#include "net_setup.h"

int wait_connected() {
  int i;
  for (i = 0; i < 5000 && net_state() == 2; i++) sleep(1);
  return net_state();
}

// Receives exactly n bytes into buf, or gives up after about five seconds.
int recv_all(char* buf, int n) {
  int got, k, i;
  got = 0;
  for (i = 0; i < 5000 && got < n; i++) {
    k = net_recv(0, buf + got, n - got);
    if (k < 0) return k;
    if (k == 0) sleep(1);
    got += k;
  }
  return got;
}

int main() {
  char buf[32];
  log_out("before open %d %d", net_state(), net_send(0, "x", 1));
  log_out("open %d", net_open("127.0.0.1", PORT));
  log_out("state %d", wait_connected());
  log_out("send %d", net_send(3, "hello", 5));
  log_out("recv %d", recv_all(buf, 5));
  buf[5] = 0;
  log_out("echo %s", buf);
  log_out("empty %d", net_recv(0, buf, 8));
  log_out("close %d", net_close());
  log_out("after close %d %d", net_state(), net_recv(0, buf, 8));
  return 0;
}
