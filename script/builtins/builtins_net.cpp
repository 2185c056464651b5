#include "script/builtins/builtins_net.h"

#include "net/net.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/script_places.h"
#include "script/vm/vm_state.h"

using namespace builtin_args;

namespace {

// net_send and net_recv: (client, buffer, size). All size bytes of the buffer must lie in script
// memory, whatever the ring would take now, so a bad buffer fails the same way every time; sizes
// below one need no buffer and come back as they are.
template <class T>
int32_t Transfer(const int32_t* args, int (*move)(int, T*, int)) {
  int size = args[2];
  if (size <= 0) return move(args[0], nullptr, size);
  uint8_t* buffer = Mem(ArgA(args, 1), static_cast<uint32_t>(size));
  if (!buffer) return Fault();
  return move(args[0], buffer, size);
}

}  // namespace

int32_t bi_net_open(int32_t* args) {
  VmAddr host_addr = ArgA(args, 0);
  const char* host = nullptr;
  if (host_addr && !(host = Str(host_addr))) return Fault();
  // The network thread's boxes (a refused connection, an unknown host) name this call.
  return NetOpen(host, args[1], DescribeScriptPlace(g_current_context, "").c_str());
}

int32_t bi_net_close(int32_t*) {
  NetClose();
  return 1;
}

int32_t bi_net_send(int32_t* args) { return Transfer(args, NetSend); }

int32_t bi_net_recv(int32_t* args) { return Transfer(args, NetRecv); }

int32_t bi_net_state(int32_t*) { return NetState(); }
