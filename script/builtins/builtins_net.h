// Builtin handlers of the network family: thin wrappers that check the script's buffers and call
// the engine functions of net/net.h.
#pragma once

#include <cstdint>

int32_t bi_net_open(int32_t* args);
int32_t bi_net_close(int32_t* args);
int32_t bi_net_send(int32_t* args);
int32_t bi_net_recv(int32_t* args);
int32_t bi_net_state(int32_t* args);
