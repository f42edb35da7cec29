// The WM_SERIAL_FRAME hand-off: tasks posted from other threads run on the
// thread of the attached window, in the order posted, also those posted
// before a window was attached; nothing runs once the window is gone.
#include "app/win32/win32_executor.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

namespace t42rm::app {
namespace {

Win32UserThreadExecutor* g_executor = nullptr;

LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SERIAL_FRAME) {
    g_executor->RunPending();
    return 0;
  }
  return DefWindowProcW(w, message, wParam, lParam);
}

// Pumps this thread's messages until done() or two seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  MSG msg;
  while (!done() && std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return done();
}

TEST(Win32Executor, RunsPostedTasksOnTheWindowsThreadInOrder) {
  EXPECT_EQ(WM_SERIAL_FRAME, 1225u);
  Win32UserThreadExecutor executor;
  g_executor = &executor;
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"t42rm_executor_test";
  RegisterClassW(&wc);
  const HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  const DWORD self = GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<int> wrongThread{0};
  auto task = [&](int n) {
    return [&, n] {
      if (GetCurrentThreadId() != self) ++wrongThread;
      order.push_back(n);
    };
  };
  // Posted before the window is attached: they wait for it.
  std::thread([&] { executor.Post(task(0)); }).join();
  PumpUntil([] { return false; });
  EXPECT_TRUE(order.empty());
  executor.Attach(window);
  // From another thread, many in a row, while this thread pumps messages.
  std::thread poster([&] {
    for (int n = 1; n <= 200; ++n) executor.Post(task(n));
  });
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 201; })) << order.size();
  poster.join();
  for (int n = 0; n < static_cast<int>(order.size()); ++n) EXPECT_EQ(order[n], n);
  EXPECT_EQ(wrongThread, 0);

  // Detached (the dialog is gone): a task posted now does not run.
  executor.Attach(nullptr);
  bool ran = false;
  std::thread([&] { executor.Post([&] { ran = true; }); }).join();
  PumpUntil([] { return false; });
  // Nor when a notification sent while it was attached arrives late.
  SendMessageW(window, WM_SERIAL_FRAME, 0, 0);
  EXPECT_FALSE(ran);
  DestroyWindow(window);
  g_executor = nullptr;
}

}  // namespace
}  // namespace t42rm::app
