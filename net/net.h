// TCP networking for scripts: one mode at a time, closed, a server of up to five clients, or one
// client connection. Each connection has a send ring and a receive ring; the script side only
// copies into and out of them, and one network thread moves their bytes to and from the socket,
// so scripts never wait on the network.
#pragma once

#include <cstdint>

constexpr int kNetMaxClients = 5;

enum NetMode : int { kNetClosed = 0, kNetServer = 1, kNetClient = 2 };

// Start-up and shut-down of the socket layer ([System] Net). InitNet returns 1 or 0 and shows
// its failures; a server cannot be opened without it.
int InitNet(int version);
void TermNet();

// Closes whatever runs first. host null: a server on port (on every local address); otherwise a
// client to host (dotted or a name) and port, which connects on the network thread. 1 or 0.
// place: the script place of the call (SetThreadErrorPlace), told with the network thread's boxes.
int NetOpen(const char* host, int port, const char* place = nullptr);
// Ends the network thread and every connection of the mode; returns when the thread has ended.
void NetClose();
// Bytes queued (0 when the ring is full), or -1 with no such connection. The client index names
// a server's client 0..4 and is ignored in client mode.
int NetSend(int client, const void* data, int n);
// Bytes copied (0 when nothing waits), or -1 with no such connection.
int NetRecv(int client, void* buffer, int n);
// 0 closed or stopped, 1 server running or client connected, 2 client connecting.
int NetState();

// The port the server listens on, or 0 with no server (a server opened on port 0 gets a free one).
int NetServerPort();
