/*
 * Keeps an flock on a file while this process is the first instance, and runs a listener thread
 * that turns an incoming socket connection into a call of the raise callback. The descriptors and
 * the thread are process-wide statics with no mutex around them. A connection carries no data:
 * connecting is the whole message. Acquiring takes the lock before it touches the socket, and
 * releasing stops the thread before it closes the descriptors the thread polls.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int g_lock_fd = -1;
int g_listen_fd = -1;
int g_wake_pipe[2] = {-1, -1};
std::thread g_listener;

// Asks the open socket for the path it was bound to, so g_listen_fd has to be still open here.
void RemoveSocketFile() {
  sockaddr_un addr;
  socklen_t len = sizeof addr;
  if (getsockname(g_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) unlink(addr.sun_path);
}

std::string RuntimeFolder(const char* name) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
  std::string dir = std::string("/tmp/") + name + "-" + std::to_string(getuid());
  // The result is ignored because the folder may exist from an earlier run; the check that follows
  // decides.
  mkdir(dir.c_str(), 0700);
  // Refuse a folder someone else made for us.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
  return dir;
}

bool SocketAddress(const char* name, sockaddr_un* addr) {
  std::string folder = RuntimeFolder(name);
  if (folder.empty()) return false;
  std::string path = folder + "/" + name + ".sock";
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path must also hold the final NUL, so a path exactly as long as the array is refused.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void Listen(void (*on_raise)(void*), void* arg) {
  pollfd fds[2] = {{g_listen_fd, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    // Looked at before the socket, so a stop request wins over a waiting connection.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      int client = accept(g_listen_fd, nullptr, nullptr);
      if (client >= 0) {
        close(client);
        if (on_raise) on_raise(arg);
      }
    }
  }
}

}  // namespace

InstanceLockResult AcquireInstanceLock(const char* name, void (*on_raise)(void*), void* arg) {
  if (g_lock_fd >= 0) return kInstanceAlreadyRunning;  // held already, by this process
  std::string folder = RuntimeFolder(name);
  if (folder.empty()) return kInstanceLockError;
  std::string path = folder + "/" + name;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kInstanceLockError;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return kInstanceAlreadyRunning;
  }
  g_lock_fd = fd;
  // The raise channel is a convenience: the lock holds without it.
  sockaddr_un addr;
  if (!SocketAddress(name, &addr)) return kInstanceFirst;
  // bind() fails on a path that exists.
  unlink(addr.sun_path);  // left by an instance that crashed; we hold the lock now
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kInstanceFirst;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0 ||
      pipe2(g_wake_pipe, O_CLOEXEC) != 0) {
    close(s);
    return kInstanceFirst;
  }
  g_listen_fd = s;
  g_listener = std::thread(Listen, on_raise, arg);
  return kInstanceFirst;
}

bool SignalRunningInstance(const char* name) {
  sockaddr_un addr;
  if (!SocketAddress(name, &addr)) return false;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // True means the connection was queued, not that the callback has run.
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

void ReleaseInstanceLock() {
  if (g_listener.joinable()) {
    char c = 1;
    if (write(g_wake_pipe[1], &c, 1) < 0) {
    }
    // Waits for a callback in progress, so on_raise must not call this function itself.
    g_listener.join();
  }
  if (g_listen_fd >= 0) {
    RemoveSocketFile();
    close(g_listen_fd);
    g_listen_fd = -1;
  }
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (g_lock_fd >= 0) {
    flock(g_lock_fd, LOCK_UN);
    close(g_lock_fd);
    g_lock_fd = -1;
  }
}

void DropInstanceLockAtEnd() {
  if (g_listen_fd >= 0) RemoveSocketFile();
  if (g_lock_fd >= 0) flock(g_lock_fd, LOCK_UN);
}
