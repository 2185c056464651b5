#include "net/net_builtins.h"

#include "net/net.h"
#include "script/vm/builtins_args.h"

using namespace builtin_args;

namespace {

// The script buffer of a transfer: all size bytes must lie in script memory, whatever the ring
// would take now, so a bad buffer fails the same way every time. Null for a bad one.
uint8_t* TransferBuffer(VmAddr a, int size) { return Mem(a, static_cast<uint32_t>(size)); }

}  // namespace

int32_t bi_net_open(int32_t* args) {
  VmAddr host_addr = ArgA(args, 0);
  const char* host = nullptr;
  if (host_addr && !(host = Str(host_addr))) return Fault();
  return NetOpen(host, args[1]);
}

int32_t bi_net_close(int32_t*) {
  NetClose();
  return 1;
}

int32_t bi_net_send(int32_t* args) {
  int size = args[2];
  if (size <= 0) return NetSend(args[0], nullptr, 0);
  uint8_t* data = TransferBuffer(ArgA(args, 1), size);
  if (!data) return Fault();
  return NetSend(args[0], data, size);
}

int32_t bi_net_recv(int32_t* args) {
  int size = args[2];
  if (size <= 0) return NetRecv(args[0], nullptr, 0);
  uint8_t* buffer = TransferBuffer(ArgA(args, 1), size);
  if (!buffer) return Fault();
  return NetRecv(args[0], buffer, size);
}

int32_t bi_net_state(int32_t*) { return NetState(); }
