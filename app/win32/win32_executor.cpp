#include "app/win32/win32_executor.h"

#include <windows.h>

namespace t42rm::app {

void Win32UserThreadExecutor::Notify(void* window) {
  if (window) SendNotifyMessageW(static_cast<HWND>(window), WM_SERIAL_FRAME, 0, 0);
}

void Win32UserThreadExecutor::Post(std::function<void()> task) {
  void* window = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    window = m_window;
  }
  Notify(window);
}

void Win32UserThreadExecutor::Attach(void* window) {
  bool pending = false;
  {
    std::lock_guard lock(m_mutex);
    m_window = window;
    pending = !m_tasks.empty();
  }
  if (pending) Notify(window);
}

void Win32UserThreadExecutor::RunPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_mutex);
      // A notification still queued for a window that has been detached
      // runs nothing.
      if (m_tasks.empty() || !m_window) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Outside the lock: the task may post again, or open a nested modal loop.
    task();
  }
}

}  // namespace t42rm::app
