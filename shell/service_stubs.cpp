// Weak stand-ins for services of subsystems that are not built yet: each answers as its subsystem
// does without a device. A subsystem that defines the same name replaces the stand-in at link time.
#include "shell/request_server.h"
#include "shell/subsystem_services.h"

#define SHELL_SERVICE_STUB(type, name, params, args, stub) \
  __attribute__((weak)) type name params {                 \
    return stub;                                           \
  }
#define SHELL_SERVICE_STUB_VOID(name, params, args) \
  __attribute__((weak)) void name params {}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
SHELL_SERVICE_LIST(SHELL_SERVICE_STUB, SHELL_SERVICE_STUB_VOID)
#pragma GCC diagnostic pop

__attribute__((weak)) int InitScriptRuntime() {
  InstallRequestServer();
  return 1;
}

__attribute__((weak)) int TermScriptRuntime() {
  RemoveRequestServer();
  return 1;
}
