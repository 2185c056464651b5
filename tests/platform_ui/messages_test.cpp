// Message queue, cross-thread requests, quit, timers and subclassing.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/platform_ui/ui_fixture.h"
#include "tests/support/task_state.h"
#include "tests/support/wait_until.h"

namespace {

// Lies in the range from WM_USER upwards, so it cannot collide with the system messages the window
// also receives.
constexpr uint32_t kRequest = WM_USER + 100;

struct RequestLog {
  // Guards served, which the procedure would write from several threads if requests were ever
  // handled off the UI thread.
  std::mutex mutex;
  std::vector<std::pair<int, int>> served;  // (sender, sequence) in serving order
  std::thread::id ui_thread;
  std::atomic<int> off_ui_calls{0};
};
// Points at a log on the test's stack, because a window procedure has no argument for it. It must
// be set before the first request and is cleared at the end of the test.
RequestLog* g_log = nullptr;

LResult RequestProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == kRequest) {
    if (std::this_thread::get_id() != g_log->ui_thread) g_log->off_ui_calls++;
    std::lock_guard<std::mutex> lock(g_log->mutex);
    g_log->served.emplace_back(static_cast<int>(lparam), static_cast<int>(wparam));
    // Encodes both inputs, so a reply handed to the wrong sender shows up: sequence 7 from sender
    // 3 must come back as 7003.
    return static_cast<LResult>(wparam) * 1000 + lparam;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

using MessagesTest = HeadlessUiTest;

TEST_F(MessagesTest, RequestsFromManyThreadsAreServedOnTheUiThreadInOrderPerSender) {
  RequestLog log;
  log.ui_thread = std::this_thread::get_id();
  g_log = &log;
  WindowHandle w = MakeWindow(0, nullptr, 0, 0, 64, 64, RequestProc);
  ASSERT_NE(w, nullptr);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  std::atomic<int> wrong_results{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // The sender number is captured by value, since the loop variable changes while the threads
    // run. The shared objects are captured by reference and live until the join.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (SendMessage(w, kRequest, static_cast<WParam>(i), t) != static_cast<LResult>(i) * 1000 + t) wrong_results++;
      }
      finished++;
    });
  }
  EXPECT_TRUE(test_support::WaitUntil([&] {
    // Senders block until this thread serves them, so it has to keep pumping. The timeout matters
    // at the end, when a sender raises finished after its last reply and nothing more may arrive
    // to wake the wait.
    WaitMessage(100);
    DrainMessages();
    return finished.load() == kThreads;
  }));
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong_results.load(), 0);
  EXPECT_EQ(log.off_ui_calls.load(), 0);
  // 8 senders with 300 requests each make 2400 entries. They can be read without the lock, because
  // the senders have been joined.
  ASSERT_EQ(log.served.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (auto [sender, seq] : log.served) {
    // Order is promised within one sender only; requests from different senders may interleave
    // freely.
    ASSERT_EQ(seq, next[sender]) << "sender " << sender;
    next[sender]++;
  }
  g_log = nullptr;
}

LResult NestingProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_USER + 1) return SendMessage(window, WM_USER + 2, wparam + 1, lparam) + 1;
  if (message == WM_USER + 2) return static_cast<LResult>(wparam) * 10;
  return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(MessagesTest, SendOnTheUiThreadCallsTheProcedureDirectly) {
  WindowHandle w = MakeWindow(0, nullptr, 0, 0, 64, 64, NestingProc);
  // A request from inside a procedure would deadlock if it were queued.
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 4, 0), 51);
  EXPECT_EQ(SendMessage(nullptr, WM_USER + 1, 4, 0), 0);
}

TEST_F(MessagesTest, PostedMessagesArriveInOrderThenQuit) {
  WindowHandle w = MakeWindow();
  std::thread other([w] {
    for (int i = 0; i < 50; ++i) PostMessage(w, WM_USER + 7, static_cast<WParam>(100 + i), 0);
  });
  // Joining before the second batch fixes the order: all 50 posts of the other thread are queued
  // ahead of those from this one.
  other.join();
  for (int i = 0; i < 50; ++i) PostMessage(w, WM_USER + 7, static_cast<WParam>(200 + i), 0);
  PostQuitMessage(3);
  std::vector<WParam> seen;
  Message msg;
  // GetMessage returns false for the quit message but still fills msg, so the exit code can be
  // read after the loop.
  while (GetMessage(&msg)) {
    if (msg.message == WM_USER + 7) seen.push_back(msg.wparam);
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wparam, 3u);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seen[i], static_cast<WParam>(100 + i));
    EXPECT_EQ(seen[50 + i], static_cast<WParam>(200 + i));
  }
  // The quit is delivered once.
  EXPECT_FALSE(PeekMessage(&msg, true));
}

TEST_F(MessagesTest, PeekWithoutRemoveLeavesTheMessage) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  PostMessage(w, WM_USER + 9, 1, 2);
  Message a, b;
  // The first look leaves the message in the queue, so the second finds the same one and takes it,
  // and the third finds nothing.
  ASSERT_TRUE(PeekMessage(&a, false));
  ASSERT_TRUE(PeekMessage(&b, true));
  EXPECT_EQ(a.message, WM_USER + 9);
  EXPECT_EQ(b.message, WM_USER + 9);
  EXPECT_FALSE(PeekMessage(&b, true));
  // The address of a local object stands for a handle that was never a window; posting to it must
  // fail.
  EXPECT_FALSE(PostMessage(reinterpret_cast<WindowHandle>(&a), WM_USER, 0, 0));  // not a window
}

TEST_F(MessagesTest, WaitMessageWakesForAPostFromAnotherThread) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  auto start = std::chrono::steady_clock::now();
  // Taken here, on the UI thread, so the poster watches the right task.
  const int ui = test_support::CurrentTaskId();
  std::thread poster([w, ui] {
    // Posts once the UI thread is asleep in its wait.
    test_support::WaitUntil([ui] { return test_support::TaskState(ui) == 'S'; });
    PostMessage(w, WM_USER + 3, 0, 0);
  });
  WaitMessage(10000);
  auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  Message msg;
  ASSERT_TRUE(PeekMessage(&msg, true));
  EXPECT_EQ(msg.message, WM_USER + 3);
  // Far below the timeout: the wait was ended by the post, not by running out.
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(MessagesTest, RequestToADestroyedWindowAnswersZero) {
  WindowHandle w = MakeWindow(0, nullptr, 0, 0, 64, 64, NestingProc);
  // Starts at -1, so the 0 checked below has to come from the reply.
  LResult result = -1;
  std::thread sender([&] { result = SendMessage(w, WM_USER + 2, 5, 0); });
  // The request waits in the queue when the window goes away.
  test_support::WaitUntil([] { return CountPendingRequests() > 0; });
  EXPECT_EQ(CountPendingRequests(), 1);
  // Destroys the window while the request is still queued. Serving must then notice that the
  // target is gone and answer 0, where the procedure would have returned 50.
  DestroyPlatformWindow(w);
  EXPECT_TRUE(test_support::WaitUntil([] { return ServePendingRequests() > 0; }));
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 5, 0), 0);
}

TEST_F(MessagesTest, StoppingTheWindowSystemReleasesWaitingSenders) {
  WindowHandle w = MakeWindow(0, nullptr, 0, 0, 64, 64, NestingProc);
  std::atomic<int> returned{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] {
      if (SendMessage(w, WM_USER + 2, 5, 0) == 0) returned++;
    });
  }
  // All three wait in the queue when the window system stops.
  test_support::WaitUntil([] { return CountPendingRequests() >= 3; });
  EXPECT_EQ(CountPendingRequests(), 3);
  // Stopping has to come before the joins: the senders wait for replies that only the UI thread or
  // the stop can give.
  PlatformTerm();
  for (auto& s : senders) s.join();
  EXPECT_EQ(returned.load(), 3);
  // After the stop nothing blocks: requests and calls from other threads answer 0 at once.
  std::thread late([] { EXPECT_EQ(RunOnUiThread([](void*) -> LResult { return 7; }, nullptr), 0); });
  late.join();
  // The fixture expects a running window system when it tears down, so it is started again.
  ASSERT_EQ(PlatformInit(), 1);  // TearDown stops it again
}

TEST_F(MessagesTest, RunOnUiThreadRunsThereAndReturnsTheResult) {
  std::thread::id ui = std::this_thread::get_id();
  struct Arg {
    std::thread::id ui;
    bool on_ui;
  } arg{ui, false};
  std::atomic<bool> done{false};
  LResult result = 0;
  std::thread t([&] {
    result = RunOnUiThread(
        [](void* p) -> LResult {
          auto* a = static_cast<Arg*>(p);
          // Checks the thread in two ways, by the id recorded in the test and by the platform's
          // own answer.
          a->on_ui = std::this_thread::get_id() == a->ui && IsUiThread();
          return 42;
        },
        &arg);
    done = true;
  });
  EXPECT_TRUE(test_support::WaitUntil([&] {
    // No message loop is needed here: waiting alone already serves calls from other threads.
    WaitMessage(50);
    return done.load();
  }));
  t.join();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(arg.on_ui);
}

TEST_F(MessagesTest, TimersPostWmTimerUntilKilled) {
  WindowHandle w = MakeWindow();
  DrainMessages();
  ASSERT_TRUE(SetWindowTimer(w, 7, 5));
  int ticks = 0;
  Message msg;
  // GetMessage blocks until something arrives, so the ticks set the pace and no sleep is needed.
  while (ticks < 3 && GetMessage(&msg)) {
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(msg.wparam, 7u);
      EXPECT_EQ(msg.window, w);
      ++ticks;
    }
  }
  KillWindowTimer(w, 7);
  // Another timer's ticks measure the time in which the killed one would have fired.
  ASSERT_TRUE(SetWindowTimer(w, 8, 5));
  ticks = 0;
  while (ticks < 3 && GetMessage(&msg)) {
    if (msg.message != WM_TIMER) continue;
    // Also fails on a tick of timer 7 that was already queued when it was killed, so killing has
    // to remove pending ticks too.
    EXPECT_EQ(msg.wparam, 8u);
    ++ticks;
  }
  KillWindowTimer(w, 8);
  while (PeekMessage(&msg, true)) EXPECT_NE(msg.message, WM_TIMER);
  EXPECT_FALSE(SetWindowTimer(nullptr, 1, 5));
}

// Subclassing: the newest procedure sees messages first and passes on what it does not handle.
std::vector<int> g_chain;
// The procedure that SubclassProc passes messages on to. Messages can only be passed on once it
// has been set from the result of SetWindowProc.
WindowProc g_previous = nullptr;

LResult SubclassProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_USER + 20) {
    g_chain.push_back(2);
    return 20;
  }
  // Logs only user messages, because the system's own traffic would make the recorded chain
  // unpredictable.
  if (message >= WM_USER) g_chain.push_back(2);
  return CallWindowProc(g_previous, window, message, wparam, lparam);
}

LResult BaseProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message >= WM_USER) {
    g_chain.push_back(1);
    return 10;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(MessagesTest, SubclassChainPassesOnAndCanBeRemoved) {
  WindowHandle w = MakeWindow(0, nullptr, 0, 0, 64, 64, BaseProc);
  g_chain.clear();
  g_previous = SetWindowProc(w, SubclassProc);
  EXPECT_EQ(g_previous, BaseProc);
  EXPECT_EQ(GetWindowProc(w), SubclassProc);
  EXPECT_EQ(SendMessage(w, WM_USER + 20, 0, 0), 20);
  EXPECT_EQ(SendMessage(w, WM_USER + 21, 0, 0), 10);
  // The first message stops at the subclass and adds 2; the second is logged there and passed on,
  // adding 2 and then 1.
  EXPECT_EQ(g_chain, (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(SetWindowProc(w, g_previous), SubclassProc);
  g_chain.clear();
  // With the old procedure back, the message the subclass used to answer with 20 reaches the base
  // and gives 10.
  EXPECT_EQ(SendMessage(w, WM_USER + 20, 0, 0), 10);
  EXPECT_EQ(g_chain, (std::vector<int>{1}));
}

}  // namespace
