// Stand-ins for services of subsystems that are not built yet: each answers as its subsystem does
// without a device. Move a service to the built list once its subsystem defines it.
#include "shell/subsystem_services.h"

#define SHELL_SERVICE_STUB(type, name, params, args, stub) \
  __attribute__((weak)) type name params {                 \
    return stub;                                           \
  }
#define SHELL_SERVICE_STUB_VOID(name, params, args) \
  __attribute__((weak)) void name params {}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
SHELL_SERVICE_LIST_PENDING(SHELL_SERVICE_STUB, SHELL_SERVICE_STUB_VOID)
#pragma GCC diagnostic pop
