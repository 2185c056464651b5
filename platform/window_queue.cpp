// The message queue, cross-thread requests, timers and the retrieval functions.
//
// One queue for the process, read by the UI thread. Other threads post into it, or queue a request
// record and sleep on it until the UI thread has run it. Requests are served in order of arrival
// whenever the UI thread retrieves messages, waits for them, or is told to (ServePendingRequests);
// a request whose window has gone answers 0, and stopping the queue answers every waiting sender
// with 0, so no sender can hang on a window system that is gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/window_backend.h"

namespace {

struct Request {
  WindowHandle window = nullptr;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  LResult (*fn)(void*) = nullptr;  // set: run this instead of a window procedure
  void* arg = nullptr;
  LResult result = 0;
  bool done = false;
  void* origin = nullptr;
};

std::atomic<void* (*)()> g_origin_provider{nullptr};
thread_local void* t_serving_origin = nullptr;

struct WindowTimer {
  PlatformWindow* window;
  uint32_t id;
  uint32_t period_ms;
  std::chrono::steady_clock::time_point due;
};

// g_msg_mutex guards the queue, the requests, the quit flag and the running flag. The backend's
// wake() is called under it, so a wake never reaches a backend that is being torn down.
std::mutex g_msg_mutex;
std::deque<Message> g_queue;
std::deque<Request*> g_requests;
bool g_quit_posted = false;
int g_quit_code = 0;
bool g_queue_running = false;
// Senders wait here for their request to be done. One for all, and never on a sender's stack: the
// UI thread notifies after letting go of the lock (a sender woken while it still held the lock
// would only sleep again on it), when the done record may already be gone.
std::condition_variable g_request_done;
std::atomic<bool> g_ui_bound{false};
std::thread::id g_ui_thread;
const WindowBackend* g_queue_backend = nullptr;

std::vector<WindowTimer> g_timers;  // UI thread only

uint32_t TickNow() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Blocks the calling (non-UI) thread on a request until the UI thread has served it.
LResult SubmitRequest(Request* r) {
  if (void* (*provider)() = g_origin_provider.load(std::memory_order_acquire)) r->origin = provider();
  std::unique_lock<std::mutex> lock(g_msg_mutex);
  if (!g_queue_running) return 0;
  g_requests.push_back(r);
  g_queue_backend->wake();
  g_request_done.wait(lock, [r] { return r->done; });
  return r->result;
}

// Posts WM_TIMER for every due timer that has none waiting in the queue. Returns the time until
// the next timer is due (ms), or -1 without timers.
int RunTimers() {
  if (g_timers.empty()) return -1;
  auto now = std::chrono::steady_clock::now();
  int next = -1;
  for (WindowTimer& t : g_timers) {
    if (now >= t.due) {
      bool waiting = false;
      {
        std::lock_guard<std::mutex> lock(g_msg_mutex);
        for (const Message& m : g_queue) {
          if (m.window == t.window && m.message == WM_TIMER && m.wparam == t.id) {
            waiting = true;
            break;
          }
        }
      }
      if (!waiting) QueueMessage(t.window, WM_TIMER, t.id, 0);
      t.due = now + std::chrono::milliseconds(t.period_ms);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
    if (left < 0) left = 0;
    if (next < 0 || left < next) next = static_cast<int>(left);
  }
  return next;
}

bool TakeMessage(Message* out, bool remove) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (!g_queue.empty()) {
    *out = g_queue.front();
    if (remove) {
      g_queue.pop_front();
      if (out->message == WM_PAINT && out->window) out->window->paint_queued = false;
    }
    return true;
  }
  if (g_quit_posted) {
    *out = Message{nullptr, WM_QUIT, static_cast<WParam>(g_quit_code), 0, TickNow()};
    if (remove) g_quit_posted = false;
    return true;
  }
  return false;
}

bool HasWork() {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  return !g_queue.empty() || g_quit_posted || !g_requests.empty();
}

// One round of the UI thread's chores. The OS events are read before the requests, so that a wake
// consumed by the pump can never hide a request that arrived just before it.
int PumpAndServe() {
  ActiveBackend()->pump();
  return ServePendingRequests();
}

}  // namespace

bool IsUiThread() { return g_ui_bound.load(std::memory_order_acquire) && std::this_thread::get_id() == g_ui_thread; }

void StartMessageQueue(const WindowBackend* backend) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  g_queue.clear();
  g_quit_posted = false;
  g_quit_code = 0;
  g_queue_backend = backend;
  g_ui_thread = std::this_thread::get_id();
  g_queue_running = true;
  g_ui_bound.store(true, std::memory_order_release);
}

void StopMessageQueue() {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  g_queue_running = false;
  g_ui_bound.store(false, std::memory_order_release);
  for (Request* r : g_requests) {
    r->result = 0;
    r->done = true;
  }
  g_requests.clear();
  g_request_done.notify_all();
  g_queue.clear();
  g_quit_posted = false;
  g_timers.clear();
}

bool QueueMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (!g_queue_running) return false;
  g_queue.push_back(Message{window, message, wparam, lparam, TickNow()});
  g_queue_backend->wake();
  return true;
}

void PurgeWindowMessages(PlatformWindow* w) {
  {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    std::erase_if(g_queue, [w](const Message& m) { return m.window == w; });
  }
  std::erase_if(g_timers, [w](const WindowTimer& t) { return t.window == w; });
}

bool PostMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (window != nullptr && !IsPlatformWindow(window)) return false;
  return QueueMessage(window, message, wparam, lparam);
}

LResult SendMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (IsUiThread()) {
    PlatformWindow* w = LiveWindow(window);
    return w ? CallWindowProc(w->proc, w, message, wparam, lparam) : 0;
  }
  Request r;
  r.window = window;
  r.message = message;
  r.wparam = wparam;
  r.lparam = lparam;
  return SubmitRequest(&r);
}

LResult RunOnUiThread(LResult (*fn)(void* arg), void* arg) {
  if (fn == nullptr) return 0;
  if (IsUiThread()) return fn(arg);
  Request r;
  r.fn = fn;
  r.arg = arg;
  return SubmitRequest(&r);
}

int CountPendingRequests() {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  return static_cast<int>(g_requests.size());
}

void SetRequestOriginProvider(void* (*provider)()) { g_origin_provider.store(provider, std::memory_order_release); }

void* RequestOrigin() { return t_serving_origin; }

int ServePendingRequests() {
  if (!IsUiThread()) return 0;
  int served = 0;
  for (;;) {
    Request* r;
    {
      std::lock_guard<std::mutex> lock(g_msg_mutex);
      if (g_requests.empty()) break;
      r = g_requests.front();
      g_requests.pop_front();
    }
    LResult result = 0;
    void* const outer_origin = t_serving_origin;
    t_serving_origin = r->origin;
    if (r->fn) {
      result = r->fn(r->arg);
    } else if (PlatformWindow* w = LiveWindow(r->window)) {
      result = CallWindowProc(w->proc, w, r->message, r->wparam, r->lparam);
    }
    t_serving_origin = outer_origin;
    {
      // The record lives on the sender's stack and may vanish as soon as the sender sees done.
      std::lock_guard<std::mutex> lock(g_msg_mutex);
      r->result = result;
      r->done = true;
    }
    g_request_done.notify_all();
    ++served;
  }
  return served;
}

bool ServeRequestsUntil(const std::function<bool()>& done, int timeout_ms) {
  if (!IsUiThread()) return done();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Pumped before done() is asked: a wake the pump takes can then only be one sent before.
    PumpAndServe();
    if (done()) return true;
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return done();
      wait = static_cast<int>(left);
    }
    ActiveBackend()->wait(wait);
  }
}

void WaitDispatchingOnly(int timeout_ms, bool (*wanted)(uint32_t message)) {
  if (!IsUiThread()) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ActiveBackend()->pump();
    for (;;) {
      Message m;
      {
        std::lock_guard<std::mutex> lock(g_msg_mutex);
        auto it =
            std::find_if(g_queue.begin(), g_queue.end(), [wanted](const Message& q) { return wanted(q.message); });
        if (it == g_queue.end()) break;
        m = *it;
        g_queue.erase(it);
        if (m.message == WM_PAINT && m.window) m.window->paint_queued = false;
      }
      DispatchMessage(m);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    ActiveBackend()->wait(static_cast<int>(left));
  }
}

void PostQuitMessage(int exit_code) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (!g_queue_running) return;
  g_quit_posted = true;
  g_quit_code = exit_code;
  g_queue_backend->wake();
}

bool GetMessage(Message* out) {
  if (!IsUiThread()) {
    *out = Message{nullptr, WM_QUIT, 0, 0, TickNow()};
    return false;
  }
  for (;;) {
    PumpAndServe();
    int next_timer = RunTimers();
    if (TakeMessage(out, true)) return out->message != WM_QUIT;
    if (!HasWork()) ActiveBackend()->wait(next_timer);
  }
}

bool PeekMessage(Message* out, bool remove) {
  if (!IsUiThread()) return false;
  PumpAndServe();
  RunTimers();
  return TakeMessage(out, remove);
}

void WakeMessageWait() {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (g_queue_running) g_queue_backend->wake();
}

void WaitMessage(int timeout_ms) {
  if (!IsUiThread()) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int served = PumpAndServe();
    int next_timer = RunTimers();
    if (served > 0 || HasWork()) return;
    int wait = next_timer;
    if (timeout_ms >= 0) {
      auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (spent >= timeout_ms) return;
      int left = timeout_ms - static_cast<int>(spent);
      if (wait < 0 || left < wait) wait = left;
    }
    ActiveBackend()->wait(wait);
  }
}

LResult DispatchMessage(const Message& msg) {
  if (!IsUiThread()) return 0;
  PlatformWindow* w = LiveWindow(msg.window);
  if (w == nullptr) return 0;
  return CallWindowProc(w->proc, w, msg.message, msg.wparam, msg.lparam);
}

bool SetWindowTimer(WindowHandle window, uint32_t id, uint32_t period_ms) {
  struct Args {
    WindowHandle window;
    uint32_t id;
    uint32_t period;
  };
  Args a{window, id, period_ms};
  return RunOnUiThread(
             [](void* p) -> LResult {
               auto* a = static_cast<Args*>(p);
               PlatformWindow* w = LiveWindow(a->window);
               if (w == nullptr) return 0;
               uint32_t period = a->period > 0 ? a->period : 1;
               auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
               for (WindowTimer& t : g_timers) {
                 if (t.window == w && t.id == a->id) {
                   t.period_ms = period;
                   t.due = due;
                   return 1;
                 }
               }
               g_timers.push_back(WindowTimer{w, a->id, period, due});
               return 1;
             },
             &a) != 0;
}

void KillWindowTimer(WindowHandle window, uint32_t id) {
  struct Args {
    WindowHandle window;
    uint32_t id;
  };
  Args a{window, id};
  RunOnUiThread(
      [](void* p) -> LResult {
        auto* a = static_cast<Args*>(p);
        std::erase_if(g_timers, [a](const WindowTimer& t) { return t.window == a->window && t.id == a->id; });
        std::lock_guard<std::mutex> lock(g_msg_mutex);
        std::erase_if(g_queue, [a](const Message& m) {
          return m.window == a->window && m.message == WM_TIMER && m.wparam == a->id;
        });
        return 1;
      },
      &a);
}
