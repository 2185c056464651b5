// Termination signals (SIGTERM from a logout or a launcher, SIGINT, SIGHUP) as a close request: the
// first one asks the engine to close the ordinary way (script threads stopped, system file and
// configuration written back); if the engine has not ended within kCloseSignalGraceMs, or another
// signal comes kCloseSignalRepeatMs or more after the first, the process ends at once. Signals
// sooner than that repeat the first request.
#pragma once

constexpr int kCloseSignalGraceMs = 10000;
constexpr int kCloseSignalRepeatMs = 2000;

// Blocks the three signals in the calling thread (and so in every thread started after it: call it
// before any other) and starts the thread that waits for them. request_close runs on that thread
// (it may only post). Later calls do nothing.
void InstallCloseSignals(void (*request_close)());
// True once a close signal has arrived (the close then asks no question).
bool CloseSignalReceived();
// The first close signal's number, 0 before one arrived.
int CloseSignalNumber();

// SIGPIPE ignored process-wide: a pipe's reader or a socket's peer that goes away is a write error
// to handle, never the end of the process.
void IgnoreBrokenPipes();
