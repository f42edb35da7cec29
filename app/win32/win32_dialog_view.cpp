// The template's names first: windows.h then defines IDOK and IDCANCEL as the
// same numbers, and would break their declarations if it came first.
#include "app/win32/win32_dialog_view.h"

#include "app/dialog_template.h"
#include "app/status_text_fit.h"
#include "platform/win32/win32_text.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
// clang-format on

#include <algorithm>

namespace t42rm::app {
namespace {

constexpr UINT_PTR kTickTimerId = 1;
// The status line may grow downwards, line by line, to just above the path
// field, so that no message is cut.
constexpr int kStatusBottomDlu = 116;

HWND Hwnd(void* window) { return static_cast<HWND>(window); }
HINSTANCE Instance(void* instance) {
  return instance ? static_cast<HINSTANCE>(instance) : GetModuleHandleW(nullptr);
}

// Centres a window over its owner, or over the work area without one, as the
// dialog framework does for templates that give no position.
void CentreWindow(HWND window, HWND owner) {
  RECT area{};
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT r{};
  GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const int x = area.left + (area.right - area.left - w) / 2;
  const int y = area.top + (area.bottom - area.top - h) / 2;
  SetWindowPos(window, nullptr, std::max<int>(x, 0), std::max<int>(y, 0), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
  auto* view = reinterpret_cast<Win32DialogView*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!view) return FALSE;
  return view->HandleMessage(window, message, wParam, lParam);
}

// The About box has no handlers of its own: OK, Esc and the close box end it.
INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CentreWindow(window, GetWindow(window, GW_OWNER));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// F1 opens the About box, as on Linux. The dialog manager's modal loop hands
// every message to the thread's message filter first (MSGF_DIALOGBOX), as
// MFC's own F1 handling relies on; only keys meant for the main dialog count,
// not those of the About box or the file-open dialog over it.
thread_local HWND t_f1Dialog = nullptr;
thread_local HHOOK t_f1Hook = nullptr;

LRESULT CALLBACK F1Filter(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F1 &&
      t_f1Dialog && (msg->hwnd == t_f1Dialog || IsChild(t_f1Dialog, msg->hwnd))) {
    PostMessageW(t_f1Dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    return TRUE;
  }
  return CallNextHookEx(t_f1Hook, code, wParam, lParam);
}

}  // namespace

Win32DialogView::Win32DialogView(Win32UserThreadExecutor& executor, void* instance)
    : m_executor(executor), m_instance(Instance(instance)) {
  const HINSTANCE hinst = Instance(m_instance);
  m_icon = LoadImageW(hinst, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0);
  m_smallIcon = LoadImageW(hinst, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                           GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
}

Win32DialogView::~Win32DialogView() {
  if (m_icon) DestroyIcon(static_cast<HICON>(m_icon));
  if (m_smallIcon) DestroyIcon(static_cast<HICON>(m_smallIcon));
}

int Win32DialogView::RunModal(DialogEvents& events) {
  m_events = &events;
  const INT_PTR result =
      DialogBoxParamW(Instance(m_instance), MAKEINTRESOURCEW(IDD_QLBLOADER_DIALOG), nullptr,
                      MainDialogProc, reinterpret_cast<LPARAM>(this));
  m_events = nullptr;
  return static_cast<int>(result);
}

intptr_t Win32DialogView::HandleMessage(void* window, unsigned message, uintptr_t wParam,
                                        intptr_t /*lParam*/) {
  const HWND hwnd = Hwnd(window);
  switch (message) {
    case WM_INITDIALOG: {
      m_window = window;
      CreateAdditions();
      m_executor.Attach(window);
      t_f1Dialog = hwnd;
      if (!t_f1Hook) t_f1Hook = SetWindowsHookExW(WH_MSGFILTER, F1Filter, nullptr, GetCurrentThreadId());
      if (m_events) m_events->OnInitDialog();
      CentreWindow(hwnd, nullptr);
      if (m_initHook) m_initHook(window);
      return TRUE;  // the focus goes to the first tab stop: Close
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && m_events) {
        m_events->OnCommand(LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_SYSCOMMAND:
      if (m_events && m_events->OnSysCommand(static_cast<unsigned>(wParam))) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      if (!IsIconic(hwnd)) return FALSE;
      PaintMinimised();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<intptr_t>(m_icon);
    case WM_TIMER:
      if (wParam == kTickTimerId && m_events) m_events->OnTimer();
      return TRUE;
    case WM_DEVICECHANGE:
      // Sent to every top-level window: a port's arrival and removal, and any
      // change of the device tree (some USB drivers announce only that).
      if (m_events && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
                       wParam == DBT_DEVNODES_CHANGED))
        m_events->OnPortsChanged();
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_SERIAL_FRAME:
      m_executor.RunPending();
      return TRUE;
    case WM_DESTROY:
      if (t_f1Hook) UnhookWindowsHookEx(t_f1Hook);
      t_f1Hook = nullptr;
      t_f1Dialog = nullptr;
      if (m_timerRunning) KillTimer(hwnd, kTickTimerId);
      m_timerRunning = false;
      m_executor.Attach(nullptr);
      m_window = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32DialogView::PaintMinimised() {
  const HWND hwnd = Hwnd(m_window);
  PAINTSTRUCT ps{};
  const HDC dc = BeginPaint(hwnd, &ps);
  SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  RECT rect{};
  GetClientRect(hwnd, &rect);
  const int x = (rect.right - rect.left - cx + 1) / 2;
  const int y = (rect.bottom - rect.top - cy + 1) / 2;
  DrawIcon(dc, x, y, static_cast<HICON>(m_icon));
  EndPaint(hwnd, &ps);
}

void Win32DialogView::CreateAdditions() {
  const HWND hwnd = Hwnd(m_window);
  const HINSTANCE hinst = Instance(m_instance);
  const auto font = static_cast<WPARAM>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  for (const ControlTemplate& c : MainDialogAdditions()) {
    RECT r{c.rect.x, c.rect.y, c.rect.x + c.rect.width, c.rect.y + c.rect.height};
    MapDialogRect(hwnd, &r);
    DWORD style = WS_CHILD | WS_VISIBLE;
    const wchar_t* cls = L"STATIC";
    if (c.kind == ControlKind::kProgressBar) {
      cls = PROGRESS_CLASSW;
    } else {
      style |= SS_LEFT | SS_EDITCONTROL;
      if (c.styles & kStyleNoPrefix) style |= SS_NOPREFIX;
    }
    const HWND child = CreateWindowExW(0, cls, WideFromUtf8(std::string(c.text)).c_str(), style, r.left,
                                       r.top, r.right - r.left, r.bottom - r.top, hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), hinst,
                                       nullptr);
    if (child) SendMessageW(child, WM_SETFONT, font, FALSE);
  }
}

void Win32DialogView::EndDialog(int result) {
  if (m_window) ::EndDialog(Hwnd(m_window), result);
}

void Win32DialogView::SetCaption(const std::string& text) {
  if (m_window) SetWindowTextW(Hwnd(m_window), WideFromUtf8(text).c_str());
}

void Win32DialogView::SetIcon(int /*iconId*/) {
  if (!m_window) return;
  SendMessageW(Hwnd(m_window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  SendMessageW(Hwnd(m_window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
}

void Win32DialogView::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
  if (!m_window || text.empty()) return;
  const HMENU menu = GetSystemMenu(Hwnd(m_window), FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, commandId, WideFromUtf8(text).c_str());
}

std::string Win32DialogView::LoadText(int stringId) const {
  // With a zero length LoadStringW hands out a pointer into the resource itself.
  const wchar_t* text = nullptr;
  const int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(stringId),
                            reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? Utf8FromWide(std::wstring(text, static_cast<size_t>(n))) : std::string();
}

void Win32DialogView::EnableControl(int id, bool enable) {
  if (m_window) EnableWindow(GetDlgItem(Hwnd(m_window), id), enable);
}

bool Win32DialogView::IsControlEnabled(int id) const {
  const HWND c = m_window ? GetDlgItem(Hwnd(m_window), id) : nullptr;
  return c && IsWindowEnabled(c);
}

void Win32DialogView::ShowControl(int id, bool visible) {
  if (m_window) ShowWindow(GetDlgItem(Hwnd(m_window), id), visible ? SW_SHOW : SW_HIDE);
}

void Win32DialogView::SetCheck(int id, bool checked) {
  if (m_window) CheckDlgButton(Hwnd(m_window), id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Win32DialogView::IsChecked(int id) const {
  return m_window && IsDlgButtonChecked(Hwnd(m_window), id) == BST_CHECKED;
}

void Win32DialogView::SetControlText(int id, const std::string& text) {
  if (m_window) SetDlgItemTextW(Hwnd(m_window), id, WideFromUtf8(text).c_str());
}

std::string Win32DialogView::GetControlText(int id) const {
  const HWND c = m_window ? GetDlgItem(Hwnd(m_window), id) : nullptr;
  if (!c) return {};
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(c)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(c, text.data(), static_cast<int>(text.size()))));
  return Utf8FromWide(text);
}

void Win32DialogView::AddComboString(int id, const std::string& text) {
  if (m_window)
    SendDlgItemMessageW(Hwnd(m_window), id, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
}

void Win32DialogView::ResetComboList(int id) {
  if (m_window) SendDlgItemMessageW(Hwnd(m_window), id, CB_RESETCONTENT, 0, 0);
}

void Win32DialogView::SetComboSelection(int id, int index) {
  if (!m_window) return;
  const LRESULT count = SendDlgItemMessageW(Hwnd(m_window), id, CB_GETCOUNT, 0, 0);
  if (index >= 0 && index < count) SendDlgItemMessageW(Hwnd(m_window), id, CB_SETCURSEL, index, 0);
}

FileChoice Win32DialogView::ChooseFile(const FileFilter& filter) {
  return m_chooser ? m_chooser(filter) : RunFileOpenDialog(filter);
}

FileChoice Win32DialogView::RunFileOpenDialog(const FileFilter& filter) {
  std::wstring filterText = WideFromUtf8(filter.description);
  filterText.push_back(L'\0');
  filterText += WideFromUtf8(filter.pattern);
  filterText.push_back(L'\0');  // the string ends with a second terminator
  // Long enough for any path the system can hand back.
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = Hwnd(m_window);
  ofn.lpstrFilter = filterText.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // No OFN_FILEMUSTEXIST: a typed name of a missing file is accepted too.
  // OFN_NOCHANGEDIR: the image is opened by its full path; the current
  // directory stays out of the user's download folder.
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR;
  FileChoice choice;
  if (!GetOpenFileNameW(&ofn)) return choice;
  choice.accepted = true;
  choice.fullPath = Utf8FromWide(file.c_str());
  choice.fileName = Utf8FromWide(file.c_str() + ofn.nFileOffset);
  return choice;
}

void Win32DialogView::ShowAbout() {
  DialogBoxParamW(Instance(m_instance), MAKEINTRESOURCEW(IDD_ABOUTBOX), Hwnd(m_window),
                  AboutDialogProc, 0);
}

void Win32DialogView::SetProgress(int value, int maximum) {
  if (!m_window) return;
  const HWND bar = GetDlgItem(Hwnd(m_window), IDC_PROGRESS);
  const int top = std::max(maximum, 1);
  SendMessageW(bar, PBM_SETRANGE32, 0, top);
  SendMessageW(bar, PBM_SETPOS, std::clamp(value, 0, top), 0);
  // At once: the protocol may hold this thread for a whole block.
  UpdateWindow(bar);
}

void Win32DialogView::SetProgressState(ProgressState state) {
  if (!m_window) return;
  const HWND bar = GetDlgItem(Hwnd(m_window), IDC_PROGRESS);
  // Themed bars take a state (red for an error); the bar colour serves the
  // classic look, where the state is ignored.
  const bool failed = state == ProgressState::kFailed;
  SendMessageW(bar, PBM_SETSTATE, failed ? PBST_ERROR : PBST_NORMAL, 0);
  SendMessageW(bar, PBM_SETBARCOLOR, 0, failed ? RGB(0xC0, 0x20, 0x20) : CLR_DEFAULT);
  UpdateWindow(bar);
}

void Win32DialogView::SetStatusText(const std::string& text) {
  if (!m_window) return;
  ShowStatusText(text);
  // At once, with whatever a shorter text uncovered.
  RedrawWindow(Hwnd(m_window), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32DialogView::ShowStatusText(const std::string& text) {
  const HWND hwnd = Hwnd(m_window);
  const HWND status = GetDlgItem(hwnd, IDC_STATUS);
  const ControlTemplate* c = nullptr;
  for (const ControlTemplate& a : MainDialogAdditions())
    if (a.id == IDC_STATUS) c = &a;
  if (!status || !c) return;
  RECT base{c->rect.x, c->rect.y, c->rect.x + c->rect.width, c->rect.y + c->rect.height};
  RECT limit{0, kStatusBottomDlu, 0, kStatusBottomDlu};
  MapDialogRect(hwnd, &base);
  MapDialogRect(hwnd, &limit);
  const int width = base.right - base.left;
  const int room = limit.top - base.top;

  const HDC dc = GetDC(status);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
  // Laid out as the control lays it out: wrapped at words, over-long words
  // broken as an edit control breaks them.
  auto laidOut = [&](const std::string& s, UINT format) {
    const std::wstring w = WideFromUtf8(s);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_NOPREFIX | format);
    return r;
  };
  StatusTextMeasure measure;
  measure.fits = [&](const std::string& s) {
    const RECT r = laidOut(s, DT_WORDBREAK | DT_EDITCONTROL);
    return r.bottom <= room && r.right <= width;
  };
  measure.width = [&](const std::string& s) { return static_cast<int>(laidOut(s, DT_SINGLELINE).right); };
  measure.lineWidth = width;
  const std::string shown = FitStatusText(text, measure);
  const RECT need = laidOut(shown, DT_WORDBREAK | DT_EDITCONTROL);
  SelectObject(dc, old);
  ReleaseDC(status, dc);

  SetWindowTextW(status, WideFromUtf8(shown).c_str());
  const int height = std::clamp<int>(need.bottom, base.bottom - base.top, room);
  SetWindowPos(status, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32DialogView::StartTimer(int intervalMs) {
  if (!m_window) return;
  m_timerRunning = SetTimer(Hwnd(m_window), kTickTimerId, static_cast<UINT>(intervalMs), nullptr) != 0;
}

}  // namespace t42rm::app
