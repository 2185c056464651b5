/*
 * Fills the service table from one shared list, and can restore those linked entries after
 * g_services was changed.
 */
#include "core/subsystem_services.h"

#define SHELL_SERVICE_INIT(type, name, params, args) &name,
#define SHELL_SERVICE_INIT_VOID(name, params, args) &name,
static constexpr ShellServices kLinkedServices = {SHELL_SERVICE_LIST_ALL(SHELL_SERVICE_INIT, SHELL_SERVICE_INIT_VOID)};

ShellServices g_services = kLinkedServices;

void ResetShellServices() { g_services = kLinkedServices; }
