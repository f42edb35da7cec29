// The Win32 toolkit of the application: main dialog views over the program's
// resources and the WM_SERIAL_FRAME hand-off; a debug sink that passes the
// dialog's traces to the debugger output (OutputDebugStringA).
//
// Threads: the dialog's thread; the executor's Post from any thread.
#pragma once

#include "app/dialog_view.h"
#include "app/win32/win32_executor.h"
#include "common/log_sink.h"

namespace t42rm::app {

class Win32Toolkit final : public DialogToolkit {
 public:
  std::unique_ptr<DialogView> CreateMainView() override;
  UserThreadExecutor& Executor() override { return m_executor; }

 private:
  Win32UserThreadExecutor m_executor;
};

class DebuggerTraceSink final : public DebugSink {
 public:
  void Trace(std::string_view text) override;
};

}  // namespace t42rm::app
