// 64 MiB over loopback through the engine's rings (the script side's net_send / net_recv against
// a plain peer socket) against the same bytes over a bare blocking socket pair: the reference for
// what the network thread and the 8 KiB rings cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "net/net.h"

namespace {

constexpr size_t kTotal = 64u << 20;

// Seconds per transfer of the bare pair in this run (it runs first): the engine benchmarks report
// "ratio" = bare time / their time.
double g_bare_seconds = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connected loopback pair of blocking sockets.
bool BarePair(int* a, int* b) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  *a = ok ? ConnectTo(ntohs(addr.sin_port)) : -1;
  *b = *a >= 0 ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return *a >= 0 && *b >= 0;
}

void WriteAll(int fd, const char* data, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t r = send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

size_t ReadAll(int fd, size_t n) {
  std::vector<char> buffer(1 << 16);
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, buffer.data(), std::min(buffer.size(), n - done), 0);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void BM_BareSocketPair(benchmark::State& state) {
  std::vector<char> data(1 << 16, 'x');
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int a, b;
    if (!BarePair(&a, &b)) {
      state.SkipWithError("no loopback pair");
      return;
    }
    std::thread writer([&] {
      for (size_t done = 0; done < kTotal; done += data.size()) WriteAll(a, data.data(), data.size());
    });
    benchmark::DoNotOptimize(ReadAll(b, kTotal));
    writer.join();
    close(a);
    close(b);
  }
  g_bare_seconds = Seconds(start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The engine as server with one client; upload: the script side sends, the peer reads.
void EngineTransfer(benchmark::State& state, bool script_sends) {
  if (InitNet(0x0101) != 1 || NetOpen(nullptr, 0) != 1) {
    state.SkipWithError("no server");
    return;
  }
  std::vector<char> data(8192, 'y');
  double seconds = 0;
  for (auto _ : state) {
    int peer = ConnectTo(NetServerPort());
    while (peer >= 0 && NetRecv(0, nullptr, 0) != 0) std::this_thread::yield();
    if (peer < 0) {
      state.SkipWithError("no connection");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
      if (script_sends) benchmark::DoNotOptimize(ReadAll(peer, kTotal));
      else
        for (size_t done = 0; done < kTotal; done += data.size()) WriteAll(peer, data.data(), data.size());
    });
    size_t done = 0;
    while (done < kTotal) {
      int want = static_cast<int>(std::min(data.size(), kTotal - done));
      int k = script_sends ? NetSend(0, data.data(), want) : NetRecv(0, data.data(), want);
      if (k < 0) break;
      if (k == 0) std::this_thread::yield();
      done += static_cast<size_t>(k);
    }
    other.join();
    seconds += Seconds(start);
    close(peer);
    // Wait for the server to let the closed client go before the next round.
    while (NetRecv(0, nullptr, 0) == 0) NetRecv(0, data.data(), static_cast<int>(data.size()));
  }
  NetClose();
  TermNet();
  if (g_bare_seconds > 0 && seconds > 0)
    state.counters["ratio"] = g_bare_seconds / (seconds / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_EngineRingsSend(benchmark::State& state) { EngineTransfer(state, true); }
void BM_EngineRingsRecv(benchmark::State& state) { EngineTransfer(state, false); }

BENCHMARK(BM_BareSocketPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EngineRingsSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EngineRingsRecv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
