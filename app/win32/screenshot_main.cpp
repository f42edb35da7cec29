// t42rm-gui-screenshot.exe: runs the real Win32 dialog and saves pictures of
// it as BMP files, for a reviewer (scripts/screenshot --windows runs it in a
// Wine virtual desktop, so that the window system draws the title bar, and
// turns the pictures into PNGs). Not installed.
//
//   t42rm-gui-screenshot.exe OUTDIR [--port COMn --image FILE]
//
// Saves start.bmp after start and about.bmp with the About box open. With a
// port (the simulator's) and a channel data image it then does what a
// technician does: types the port, "Channel data upgrade", Connect, Load with
// the image as the chooser's answer; it saves upgrade.bmp once the first
// block has gone and finished.bmp when the status line says so. Exit 0 when
// every picture was saved (and the upgrade finished, if one was asked for).
#include "app/QlbLoaderDlg.h"
#include "app/dialog_template.h"
#include "app/win32/win32_dialog_view.h"
#include "app/win32/win32_executor.h"
#include "platform/win32/win32_text.h"

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace t42rm::app;
using t42rm::Utf8FromWide;
using t42rm::WideFromUtf8;
using namespace std::chrono_literals;

std::wstring TextOf(HWND w) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The window with its frame, as the screen shows it, as a 24-bit BMP.
bool SaveWindow(HWND window, const std::string& path) {
  std::this_thread::sleep_for(300ms);  // let the window system draw what changed
  RECT r{};
  GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const HDC screen = GetDC(nullptr);
  const HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(mem, bmp);
  const bool copied = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
  GdiFlush();
  const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size),
                        0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  bool ok = false;
  if (copied) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
           std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
           std::fwrite(bits, size, 1, f) == 1;
      ok = std::fclose(f) == 0 && ok;
    }
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  std::printf("%s %s (%dx%d)\n", ok ? "saved" : "could not save", path.c_str(), w, h);
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: t42rm-gui-screenshot.exe OUTDIR [--port COMn --image FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return Usage();
  const std::string out = argv[1];
  std::string port, image;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--port") {
      port = argv[i + 1];
    } else if (opt == "--image") {
      image = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (port.empty() != image.empty()) return Usage();

  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  // The dialog runs on its own thread; this one plays the technician.
  std::promise<HWND> created;
  std::future<HWND> window = created.get_future();
  std::thread gui([&] {
    Win32UserThreadExecutor executor;
    Win32DialogView view(executor);
    view.SetInitHook([&](void* w) { created.set_value(static_cast<HWND>(w)); });
    const std::string name = image.substr(image.find_last_of("\\/") + 1);
    view.SetFileChooser([&](const FileFilter&) { return FileChoice{true, image, name}; });
    CQlbLoaderDlg dlg(view, executor);
    dlg.DoModal();
  });
  if (window.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "the dialog did not start\n");
    gui.detach();
    return 1;
  }
  const HWND dlg = window.get();
  auto item = [&](int id) { return GetDlgItem(dlg, id); };
  auto status = [&] { return TextOf(item(IDC_STATUS)); };
  // Wine's desktop may not have activated the new window yet.
  SetForegroundWindow(dlg);
  WaitFor([&] { return GetForegroundWindow() == dlg; }, 5s);
  bool ok = SaveWindow(dlg, out + "\\start.bmp");

  PostMessageW(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = nullptr;
  const std::wstring aboutCaption = WideFromUtf8(std::string(kAboutCaption));
  ok = WaitFor([&] { return (about = FindWindowW(nullptr, aboutCaption.c_str())) != nullptr; }, 10s) &&
       SaveWindow(dlg, out + "\\about.bmp") && ok;
  if (about) SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  WaitFor([&] { return !IsWindow(about); }, 10s);

  if (!port.empty()) {
    SetWindowTextW(item(IDC_PORT), WideFromUtf8(port).c_str());
    SendMessageW(item(IDC_RADIO3), BM_CLICK, 0, 0);
    SendMessageW(item(IDC_CONNECT), BM_CLICK, 0, 0);
    PostMessageW(item(IDC_LOAD), BM_CLICK, 0, 0);
    const bool started = WaitFor([&] { return status().rfind(L"Block 1 ", 0) == 0; }, 30s);
    ok = started && SaveWindow(dlg, out + "\\upgrade.bmp") && ok;
    const bool finished = WaitFor([&] { return status().rfind(L"Finished", 0) == 0; }, 60s);
    ok = finished && SaveWindow(dlg, out + "\\finished.bmp") && ok;
    std::printf("status: %s\n", Utf8FromWide(status()).c_str());
  }
  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  gui.join();
  return ok ? 0 : 1;
}
