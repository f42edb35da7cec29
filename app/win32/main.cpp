// t42rm-upgrade-gui.exe: the upgrade dialog. Runs until the dialog is closed.
#include "app/qlbloader.h"
#include "app/win32/win32_toolkit.h"
#include "platform/library_search.h"

#include <windows.h>
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  t42rm::RestrictLibrarySearch();  // before anything loads a library
  // The progress bar's class, and the themed look of the manifest's controls.
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  t42rm::app::Win32Toolkit toolkit;
  t42rm::app::DebuggerTraceSink trace;
  t42rm::app::CQlbLoaderApp theApp(toolkit, nullptr, &trace);
  theApp.InitInstance();
  return 0;
}
