/*
 * Gives each main dialog view the toolkit's one executor, and sends trace text to the debugger
 * output as a null-terminated copy.
 */
#include "app/win32/win32_toolkit.h"

#include <string>

#include "app/win32/win32_dialog_view.h"

#include <windows.h>

namespace t42rm::app {

std::unique_ptr<DialogView> Win32Toolkit::CreateMainView() {
  return std::make_unique<Win32DialogView>(m_executor);
}

void DebuggerTraceSink::Trace(std::string_view text) {
  OutputDebugStringA(std::string(text).c_str());
}

}  // namespace t42rm::app
