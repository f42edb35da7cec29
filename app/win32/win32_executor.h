// The receive pump's hand-off onto the dialog's thread: Post queues the task
// and sends the dialog WM_SERIAL_FRAME (1225); the dialog procedure runs the
// queued tasks when it gets that message. The message goes with
// SendNotifyMessage, so the poster never waits inside the window system: the
// pump waits for its hand-off on its own condition, which a stop request can
// break even while the dialog's thread is busy joining the reader.
//
// Tasks posted before a window is attached wait for it; tasks still queued
// when the executor is destroyed are dropped (the pump has cancelled them).
//
// Threads: Attach, Detach and RunPending on the dialog's thread; Post from any.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "serial/user_thread.h"

namespace t42rm::app {

inline constexpr unsigned WM_SERIAL_FRAME = 0x0400 + 201;  // WM_USER + 201 = 1225

class Win32UserThreadExecutor final : public UserThreadExecutor {
 public:
  void Post(std::function<void()> task) override;

  // The window (an HWND) that receives WM_SERIAL_FRAME; null to detach.
  void Attach(void* window);
  // Runs the tasks queued so far, in order; nothing while no window is attached.
  void RunPending();

 private:
  void Notify(void* window);

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_tasks;
  void* m_window = nullptr;
};

}  // namespace t42rm::app
