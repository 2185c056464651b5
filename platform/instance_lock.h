// The single-instance lock. A lock file named after the lock sits in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp/<name>-<uid>); the instance holding it also listens on a Unix
// socket beside it ("<name>.sock"). A second start finds the lock taken and connects to that
// socket, which makes the first instance call its raise callback (on a thread of its own).
#pragma once

enum InstanceLockResult { kInstanceFirst = 0, kInstanceAlreadyRunning = 1, kInstanceLockError = 2 };

// Takes the lock. on_raise(arg) is called whenever a later start asks to be shown instead.
// A second call while this process holds the lock answers kInstanceAlreadyRunning.
InstanceLockResult AcquireInstanceLock(const char* name, void (*on_raise)(void* arg), void* arg);
// Asks the instance holding the lock to raise itself. Returns true when the request was delivered.
bool SignalRunningInstance(const char* name);
// Gives the lock up (the process end does it too).
void ReleaseInstanceLock();
// The same for a process that ends at once and cannot wait for the listener thread: the socket
// goes and the lock is given up; the thread and its descriptors are left to the process's end.
void DropInstanceLockAtEnd();
