// The real Win32 dialog, built from the program's resources, driven from the
// test's thread with window messages while the dialog runs modally on its own
// thread, as a user's clicks would reach it. The upgrade case needs the Linux
// simulator on a COM port (T42RM_SIM_PORT, mapped by wine_com_port.py --sim).
#include "app/QlbLoaderDlg.h"
#include "app/dialog_template.h"
#include "app/win32/win32_dialog_view.h"
#include "app/win32/win32_executor.h"
#include "platform/win32/win32_text.h"
#include "platform/file_path.h"
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>
#include <dbt.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace t42rm::app {
namespace {

using namespace std::chrono_literals;

std::wstring TextOf(HWND w) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring W(std::string_view s) { return WideFromUtf8(std::string(s)); }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A rectangle in dialog units as the dialog manager places a control: the
// position and the size converted each on its own.
RECT Mapped(HWND dialog, const DluRect& r) {
  RECT at{r.x, r.y, r.x, r.y};
  RECT size{0, 0, r.width, r.height};
  MapDialogRect(dialog, &at);
  MapDialogRect(dialog, &size);
  return {at.left, at.top, at.left + size.right, at.top + size.bottom};
}

RECT ClientRectOf(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Whether inner's centre is within a pixel of outer's.
bool CentredOn(const RECT& inner, const RECT& outer) {
  const int dx = (inner.left + inner.right) - (outer.left + outer.right);
  const int dy = (inner.top + inner.bottom) - (outer.top + outer.bottom);
  return std::abs(dx) <= 2 && std::abs(dy) <= 2;
}

// A dialog box that window owns (the file dialog), or null.
HWND OwnedDialog(HWND owner) {
  struct Search {
    HWND owner;
    HWND found;
  } search{owner, nullptr};
  EnumThreadWindows(
      GetWindowThreadProcessId(owner, nullptr),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (GetWindow(w, GW_OWNER) == s->owner && std::wstring(cls) == L"#32770") {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The dialog and its logic on a thread of their own, as the program runs them.
class RunningDialog {
 public:
  explicit RunningDialog(std::function<std::vector<std::string>()> ports = {}) {
    std::promise<HWND> created;
    auto window = created.get_future();
    m_thread = std::thread([this, &created, ports = std::move(ports)]() mutable {
      Win32UserThreadExecutor executor;
      Win32DialogView view(executor);
      view.SetInitHook([&](void* w) { created.set_value(static_cast<HWND>(w)); });
      view.SetFileChooser([this, &view](const FileFilter& f) {
        {
          std::lock_guard lock(m_mutex);
          m_filters.push_back(f.pattern);
          if (!m_realChooser) return m_choice;
        }
        return view.RunFileOpenDialog(f);
      });
      DialogSeams seams;
      seams.listPorts = std::move(ports);
      CQlbLoaderDlg dlg(view, executor, std::move(seams));
      m_result = dlg.DoModal();
    });
    if (window.wait_for(20s) == std::future_status::ready) m_window = window.get();
  }
  ~RunningDialog() {
    if (m_window && IsWindow(m_window)) PostMessageW(m_window, WM_COMMAND, IDCANCEL, 0);
    if (m_thread.joinable()) m_thread.join();
  }
  int Finish() {
    m_thread.join();
    return m_result;
  }

  HWND Window() const { return m_window; }
  HWND Item(int id) const { return GetDlgItem(m_window, id); }
  void Click(int id) const { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  std::wstring Status() const { return TextOf(Item(IDC_STATUS)); }

  void SetChoice(FileChoice choice) {
    std::lock_guard lock(m_mutex);
    m_choice = std::move(choice);
    m_realChooser = false;
  }
  // Load then runs the system's file-open dialog.
  void UseRealChooser() {
    std::lock_guard lock(m_mutex);
    m_realChooser = true;
  }
  std::vector<std::string> Filters() {
    std::lock_guard lock(m_mutex);
    return m_filters;
  }

 private:
  std::thread m_thread;
  HWND m_window = nullptr;
  int m_result = -1;
  std::mutex m_mutex;
  FileChoice m_choice;
  bool m_realChooser = false;
  std::vector<std::string> m_filters;
};

TEST(Win32Dialog, StartsAsTheTemplateSaysWithTheMachinesPortsListed) {
  RunningDialog dlg;
  const HWND w = dlg.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextOf(w), W(kMainCaption));
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

  // The font, and the size in dialog units.
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  // And the font the system really uses for it: without Wine's own fonts in
  // the prefix another one stands in and the dialog comes out too wide.
  const HDC dc = GetDC(w);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  ReleaseDC(w, dc);
  EXPECT_STREQ(face, L"MS Sans Serif");
  // Centred on the screen's work area: the template gives no position.
  RECT area{}, frame{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  GetWindowRect(w, &frame);
  EXPECT_TRUE(CentredOn(frame, area));
  RECT client{};
  GetClientRect(w, &client);
  const RECT size = Mapped(w, {0, 0, MainDialogTemplate().width, MainDialogTemplate().height});
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  // Every control of the template: its place, text, state; in template order,
  // which is the order of the windows (the tab order).
  HWND previous = nullptr;
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    SCOPED_TRACE(c.id);
    const HWND item = dlg.Item(c.id);
    ASSERT_NE(item, nullptr);
    if (previous) {
      EXPECT_EQ(GetWindow(previous, GW_HWNDNEXT), item);
    }
    previous = item;
    const RECT want = Mapped(w, c.rect);
    const RECT got = ClientRectOf(item);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    if (c.kind != ControlKind::kComboBox) {  // a closed list is shorter
      EXPECT_EQ(got.bottom, want.bottom);
    }
    if (c.kind != ControlKind::kComboBox && c.kind != ControlKind::kEdit) {
      EXPECT_EQ(TextOf(item), W(c.text));
    }
    EXPECT_EQ(IsWindowVisible(item) != 0, !(c.styles & kStyleHidden));
    // The tab stop of a radio group moves with its check mark.
    const bool tabStop = c.kind == ControlKind::kAutoRadioButton ? c.id == IDC_RADIO1
                                                                  : (c.styles & kStyleTabStop) != 0;
    EXPECT_EQ((GetWindowLongW(item, GWL_STYLE) & WS_TABSTOP) != 0, tabStop);
  }
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_LOAD)));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_UPGRADE)));
  EXPECT_TRUE(IsWindowEnabled(dlg.Item(IDC_CONNECT)));
  EXPECT_EQ(SendMessageW(dlg.Item(IDC_RADIO1), BM_GETCHECK, 0, 0), BST_CHECKED);
  for (int id : {IDC_RADIO2, IDC_RADIO3, IDC_RADIO4})
    EXPECT_EQ(SendMessageW(dlg.Item(id), BM_GETCHECK, 0, 0), BST_UNCHECKED) << id;
  EXPECT_EQ(TextOf(dlg.Item(IDC_PATH)), L"");

  // The first tab stop has the focus once the dialog is active (another
  // program's window may be active when it starts).
  SetForegroundWindow(w);
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  HWND focus = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    focus = GetGUIThreadInfo(thread, &gui) ? gui.hwndFocus : nullptr;
    return focus == dlg.Item(IDCANCEL);
  }, 5s)) << "focus on " << GetDlgCtrlID(focus);

  // The ports of this machine, the first one shown.
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  const HWND combo = dlg.Item(IDC_PORT);
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(ports.size()));
  if (!ports.empty()) {
    EXPECT_EQ(TextOf(combo), W(ports.front().path));
  }

  // The additions: a progress bar and an empty status line right of the modes.
  const HWND bar = dlg.Item(IDC_PROGRESS);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(TextOf(dlg.Item(IDC_STATUS)), L"");
  EXPECT_GT(ClientRectOf(bar).left, ClientRectOf(dlg.Item(IDC_RADIO2)).right);

  // The icon for the title bar, the task bar and a dragged minimised window.
  EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(SendMessageW(w, WM_QUERYDRAGICON, 0, 0), SendMessageW(w, WM_GETICON, ICON_BIG, 0));
}

TEST(Win32Dialog, ModeButtonsFormOneGroupThatChecksOnlyTheClickedButton) {
  RunningDialog dlg;
  ASSERT_NE(dlg.Window(), nullptr);
  const int radios[] = {IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, IDC_RADIO4};
  for (int clicked : {IDC_RADIO3, IDC_RADIO4, IDC_RADIO2, IDC_RADIO1}) {
    dlg.Click(clicked);
    for (int id : radios)
      EXPECT_EQ(SendMessageW(dlg.Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED, id == clicked)
          << "clicked " << clicked << ", button " << id;
    EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_LOAD)));
  }
}

TEST(Win32Dialog, ConnectToAMissingPortKeepsLoadDisabledAndSaysWhy) {
  RunningDialog dlg([] { return std::vector<std::string>{"COM98"}; });
  ASSERT_NE(dlg.Window(), nullptr);
  EXPECT_EQ(TextOf(dlg.Item(IDC_PORT)), L"COM98");
  // A name typed into the field is what Connect opens.
  SetWindowTextW(dlg.Item(IDC_PORT), L"COM97");
  dlg.Click(IDC_CONNECT);
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_LOAD)));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_UPGRADE)));
  EXPECT_EQ(dlg.Status().rfind(L"Cannot open COM97", 0), 0u) << Utf8FromWide(dlg.Status());
  // The whole message is shown: the line grew instead of cutting it.
  const HWND status = dlg.Item(IDC_STATUS);
  HDC dc = GetDC(status);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
  RECT box = ClientRectOf(status);
  RECT need{0, 0, box.right - box.left, 0};
  const std::wstring text = dlg.Status();
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  ReleaseDC(status, dc);
  EXPECT_GE(box.bottom - box.top, need.bottom);
  EXPECT_LE(box.bottom, ClientRectOf(dlg.Item(IDC_PATH)).top);
}

// The machine's serial ports as a test changes them, read on the dialog's thread.
class PortsOfTheMachine {
 public:
  explicit PortsOfTheMachine(std::vector<std::string> ports) : m_ports(std::move(ports)) {}
  void Set(std::vector<std::string> ports) {
    std::lock_guard lock(m_mutex);
    m_ports = std::move(ports);
  }
  std::function<std::vector<std::string>()> Lister() {
    return [this] {
      std::lock_guard lock(m_mutex);
      return m_ports;
    };
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_ports;
};

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring item(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    item.resize(static_cast<size_t>(
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
    items.push_back(item);
  }
  return items;
}

// An adapter plugged in or out: the port list follows, the user's port stays.
TEST(Win32Dialog, PortListFollowsDeviceChangesAndKeepsTheUsersPort) {
  PortsOfTheMachine ports({"COM5", "COM7"});
  RunningDialog dlg(ports.Lister());
  ASSERT_NE(dlg.Window(), nullptr);
  const HWND combo = dlg.Item(IDC_PORT);
  // What the system broadcasts for a port (the name is not read: the list is made afresh).
  DEV_BROADCAST_PORT_W port{};
  port.dbcp_size = sizeof port;
  port.dbcp_devicetype = DBT_DEVTYP_PORT;
  auto broadcast = [&](WPARAM event) {
    SendMessageW(dlg.Window(), WM_DEVICECHANGE, event,
                 event == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(&port));
  };
  SendMessageW(combo, CB_SETCURSEL, 1, 0);  // the user picks COM7
  ASSERT_EQ(TextOf(combo), L"COM7");

  struct Step {
    const char* what;
    WPARAM event;
    std::vector<std::string> listed;
    const wchar_t* typed;  // typed into the field first, or null
    std::vector<std::wstring> items;
    std::wstring text;
  } steps[] = {
      {"plugged in", DBT_DEVICEARRIVAL, {"COM3", "COM5", "COM7"}, nullptr,
       {L"COM3", L"COM5", L"COM7"}, L"COM7"},
      {"chosen port unplugged", DBT_DEVICEREMOVECOMPLETE, {"COM3", "COM5"}, nullptr,
       {L"COM3", L"COM5"}, L"COM3"},
      {"a typed name kept", DBT_DEVNODES_CHANGED, {"COM3", "COM4"}, L"CNCA0",
       {L"COM3", L"COM4"}, L"CNCA0"},
      {"other events rescan nothing", DBT_QUERYCHANGECONFIG, {"COM9"}, nullptr,
       {L"COM3", L"COM4"}, L"CNCA0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ports.Set(s.listed);
    if (s.typed) SetWindowTextW(combo, s.typed);
    broadcast(s.event);
    EXPECT_EQ(ComboItems(combo), s.items);
    EXPECT_EQ(TextOf(combo), s.text);
  }
}

// The view alone, ended by Close or Esc, showing one status text from the start.
class StatusOnlyEvents final : public DialogEvents {
 public:
  explicit StatusOnlyEvents(DialogView& view) : m_view(view) {}
  bool OnInitDialog() override { return true; }
  bool OnCommand(int id) override {
    if (id == IDCANCEL) m_view.EndDialog(IDCANCEL);
    return id == IDCANCEL;
  }
  bool OnSysCommand(unsigned) override { return false; }
  void OnOK() override {}
  void OnCancel() override { m_view.EndDialog(IDCANCEL); }
  void OnTimer() override {}
  void OnPortsChanged() override {}

 private:
  DialogView& m_view;
};

// A path of exactly `length` characters (UTF-16 units as Windows counts them)
// ending in name, its folders named after piece.
std::string PathOfLength(const std::string& piece, const std::string& name, size_t length) {
  std::wstring path = L"C:\\Users\\technician";
  while (path.size() < length) path += L"\\" + W(piece);
  path.resize(length - W(name).size() - 1);
  if (IS_HIGH_SURROGATE(path.back())) path.back() = L'x';
  return Utf8FromWide(path + L"\\" + W(name));
}

// A message that fits is shown whole; one longer than the status line's room
// keeps the reason, the path's beginning and its file name; only the path's
// middle gives way. The test
// command runs this at 96 and at 144 DPI (T42RM_DPI says which).
TEST(Win32StatusLine, ALongPathLosesItsMiddleNotItsFileNameOrTheReason) {
  struct Case {
    const char* what;
    std::string message;
    std::string mustStart, mustEnd;
    bool shortened;  // too long to show whole
  } cases[] = {
      {"247 characters", "File not found: " +
           PathOfLength("firmware-releases", "fw-1.1.0.1-release.qlb", 247),
       "File not found: C:\\Users", "\\fw-1.1.0.1-release.qlb", false},
      {"a long path (\\?\\ allows 32767)", "File not found: " +
           PathOfLength("firmware-releases", "fw-1.1.0.1-release.qlb", 600),
       "File not found: C:\\", "\\fw-1.1.0.1-release.qlb", true},
      {"non-ASCII names", "File not found: " + PathOfLength("Łódź-Gerät-画像", "Prüf-日本.qlu", 600),
       "File not found: C:\\", "\\Prüf-日本.qlu", true},
      {"short", "Cannot open COM97: no such device", "Cannot open COM97: no such device", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<HWND> created;
    auto window = created.get_future();
    std::thread ui([&] {
      Win32UserThreadExecutor executor;
      Win32DialogView view(executor);
      StatusOnlyEvents events(view);
      view.SetInitHook([&](void* w) {
        view.SetStatusText(c.message);
        created.set_value(static_cast<HWND>(w));
      });
      view.RunModal(events);
    });
    ASSERT_EQ(window.wait_for(20s), std::future_status::ready);
    const HWND dialog = window.get();
    const HWND status = GetDlgItem(dialog, IDC_STATUS);
    const std::string shown = Utf8FromWide(TextOf(status));

    HDC dc = GetDC(status);
    if (const char* dpi = std::getenv("T42RM_DPI")) {
      EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), std::atoi(dpi));
    }
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status, WM_GETFONT, 0, 0)));
    const RECT box = ClientRectOf(status);
    RECT need{0, 0, box.right - box.left, 0};
    const std::wstring text = TextOf(status);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ReleaseDC(status, dc);
    const RECT pathField = ClientRectOf(GetDlgItem(dialog, IDC_PATH));
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ui.join();

    // All of what is shown shows, above the path field.
    EXPECT_GE(box.bottom - box.top, need.bottom) << shown;
    EXPECT_LE(box.bottom, pathField.top);
    if (!c.shortened) {
      EXPECT_EQ(shown, c.message);
      continue;
    }
    EXPECT_EQ(shown.rfind(c.mustStart, 0), 0u) << shown;
    ASSERT_GE(shown.size(), c.mustEnd.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - c.mustEnd.size()), c.mustEnd) << shown;
    EXPECT_NE(shown.find("\xE2\x80\xA6"), std::string::npos) << shown;
  }
}

// The About box once it is shown, or null after 10 s.
HWND WaitForAboutBox() {
  HWND about = nullptr;
  WaitFor([&] {
    about = FindWindowW(nullptr, W(kAboutCaption).c_str());
    return about && IsWindowVisible(about);
  }, 10s);
  return about && IsWindowVisible(about) ? about : nullptr;
}

// One control of a compiled DLGTEMPLATEEX.
struct CompiledControl {
  DWORD style = 0;
  DluRect rect;
  DWORD id = 0;
};

// Reads past a sz_Or_Ord field: 0xFFFF and an ordinal, or a NUL-ended string.
const WORD* SkipSzOrOrd(const WORD* p) {
  if (*p == 0xFFFF) return p + 2;
  while (*p) ++p;
  return p + 1;
}

// The controls of a dialog template as the resource compiler wrote it into
// this program, not as the script meant it.
std::vector<CompiledControl> CompiledControls(int templateId) {
  const HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5));
  if (!res) return {};
  const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res)));
  const WORD* p = reinterpret_cast<const WORD*>(base);
  if (p[0] != 1 || p[1] != 0xFFFF) return {};  // DLGTEMPLATEEX only
  DWORD style = 0;
  std::memcpy(&style, p + 6, sizeof style);
  const WORD count = p[8];
  p = SkipSzOrOrd(p + 13);  // menu
  p = SkipSzOrOrd(p);       // class
  p = SkipSzOrOrd(p);       // title
  if (style & DS_SETFONT) p = SkipSzOrOrd(p + 3);  // size, weight, italic + charset; face
  std::vector<CompiledControl> controls;
  for (WORD i = 0; i < count; ++i) {
    const auto* at = reinterpret_cast<const BYTE*>(p);
    at = base + ((at - base + 3) & ~3);  // each item is DWORD-aligned
    CompiledControl c;
    std::memcpy(&c.style, at + 8, sizeof c.style);
    const auto* s = reinterpret_cast<const short*>(at + 12);
    c.rect = {s[0], s[1], s[2], s[3]};
    std::memcpy(&c.id, at + 20, sizeof c.id);
    p = SkipSzOrOrd(reinterpret_cast<const WORD*>(at + 24));  // class
    p = SkipSzOrOrd(p);                                       // title
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p + 1) + *p);  // extra data
    controls.push_back(c);
  }
  return controls;
}

TEST(Win32Dialog, TheCompiledAboutTemplateHasTheScriptsSizesAndStyles) {
  const std::vector<CompiledControl> compiled = CompiledControls(IDD_ABOUTBOX);
  const auto& wanted = AboutDialogTemplate().controls;
  ASSERT_EQ(compiled.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    const ControlTemplate& w = wanted[i];
    const CompiledControl& c = compiled[i];
    EXPECT_EQ(c.rect.x, w.rect.x);
    EXPECT_EQ(c.rect.y, w.rect.y);
    EXPECT_EQ(c.rect.width, w.rect.width);
    EXPECT_EQ(c.rect.height, w.rect.height);
    EXPECT_EQ((c.style & WS_GROUP) != 0, (w.styles & kStyleGroup) != 0) << std::hex << c.style;
    if (w.kind == ControlKind::kStaticText) {
      EXPECT_EQ((c.style & SS_NOPREFIX) != 0, (w.styles & kStyleNoPrefix) != 0) << std::hex << c.style;
    }
    if (w.kind == ControlKind::kIcon) {
      EXPECT_EQ(c.style & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
    }
  }
  // The version text as the script means it: 0x50020080.
  EXPECT_EQ(compiled[1].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX));
}

TEST(Win32Dialog, SystemMenuEndsWithTheAboutEntryWhichOpensTheAboutBox) {
  RunningDialog dlg;
  const HWND w = dlg.Window();
  ASSERT_NE(w, nullptr);
  const HMENU menu = GetSystemMenu(w, FALSE);
  ASSERT_NE(menu, nullptr);
  const int n = GetMenuItemCount(menu);
  ASSERT_GE(n, 2);
  EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(n - 2), MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, n - 1), IDM_ABOUTBOX);
  wchar_t entry[64] = {};
  GetMenuStringW(menu, static_cast<UINT>(n - 1), entry, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(entry), W(kAboutMenuText));

  // Chosen from the menu: the About box, modal over the dialog.
  PostMessageW(w, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  const HWND about = WaitForAboutBox();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(GetWindow(about, GW_OWNER), w);
  RECT aboutFrame{}, mainFrame{};
  GetWindowRect(about, &aboutFrame);
  GetWindowRect(w, &mainFrame);
  EXPECT_TRUE(CentredOn(aboutFrame, mainFrame));
  EXPECT_FALSE(IsWindowEnabled(w));
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(about, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  // Its controls in template order: icon, two texts, OK.
  HWND child = GetWindow(about, GW_CHILD);
  for (const ControlTemplate& c : AboutDialogTemplate().controls) {
    ASSERT_NE(child, nullptr);
    const RECT want = Mapped(about, c.rect);
    const RECT got = ClientRectOf(child);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    if (c.kind == ControlKind::kIcon) {
      EXPECT_NE(SendMessageW(child, STM_GETICON, 0, 0), 0);
    } else {
      EXPECT_EQ(TextOf(child), W(c.text));
      EXPECT_EQ(got.right, want.right);
    }
    if (c.id != IDC_STATIC) {
      EXPECT_EQ(GetDlgCtrlID(child), c.id);
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 10s));
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_TRUE(IsWindow(w));  // only the About box ended
}

TEST(Win32Dialog, F1OpensTheAboutBoxAsOnLinux) {
  RunningDialog dlg;
  const HWND w = dlg.Window();
  ASSERT_NE(w, nullptr);
  // The key as the focused control receives it (Close has the focus).
  PostMessageW(GetDlgItem(w, IDCANCEL), WM_KEYDOWN, VK_F1, 0x003B0001);
  const HWND about = WaitForAboutBox();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(GetWindow(about, GW_OWNER), w);
  // F1 in the About box opens no second one.
  PostMessageW(GetDlgItem(about, IDOK), WM_KEYDOWN, VK_F1, 0x003B0001);
  std::this_thread::sleep_for(300ms);
  int boxes = 0;
  EnumThreadWindows(GetWindowThreadProcessId(w, nullptr), [](HWND h, LPARAM n) {
    wchar_t title[64] = {};
    GetWindowTextW(h, title, 64);
    if (std::wstring(title) == W(kAboutCaption)) ++*reinterpret_cast<int*>(n);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&boxes));
  EXPECT_EQ(boxes, 1);
  SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 10s));
}

struct EndCase {
  const char* how;
  UINT message;
  WPARAM wParam;
  int focus;  // for keys: the control that has the focus
  int result;
};

TEST(Win32Dialog, EndsWithCloseEscTheCloseBoxOrEnter) {
  const EndCase cases[] = {
      {"Close button", WM_COMMAND, IDCANCEL, 0, IDCANCEL},
      {"close box", WM_CLOSE, 0, 0, IDCANCEL},
      {"Esc", WM_KEYDOWN, VK_ESCAPE, IDC_RADIO1, IDCANCEL},
      // Enter presses the focused push button: Close, right after start.
      {"Enter on Close", WM_KEYDOWN, VK_RETURN, IDCANCEL, IDCANCEL},
      // Anywhere else it is OK.
      {"Enter on a mode button", WM_KEYDOWN, VK_RETURN, IDC_RADIO2, IDOK},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.how);
    RunningDialog dlg;
    ASSERT_NE(dlg.Window(), nullptr);
    if (c.message == WM_KEYDOWN) {
      // Keys go to the focused control through the dialog's own loop.
      const HWND target = dlg.Item(c.focus);
      SendMessageW(dlg.Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
      PostMessageW(target, WM_KEYDOWN, c.wParam, 0);
    } else {
      PostMessageW(dlg.Window(), c.message, c.wParam, 0);
    }
    EXPECT_EQ(dlg.Finish(), c.result);
  }
}

// A channel data image: one block of data and one blank (0xFF) block, under a
// name outside the ANSI code page (UTF-8 here, as the dialog's texts are).
const char* const kImageName = "t42rm-gui-\xce\xa9.qlu";  // "t42rm-gui-Ω.qlu"

std::string WriteChannelImage() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::string path = Utf8FromWide(dir) + kImageName;
  std::ofstream out(PathFromText(path), std::ios::binary);
  for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 7 + 3) & 0xFF));
  for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(0xFF));
  return path;
}

// The simulator's COM port (wine_com_port.py --sim sets T42RM_SIM_PORT), or null.
const char* SimulatorPort() { return std::getenv("T42RM_SIM_PORT"); }

// Channel data mode, then Connect: Load is enabled.
void ConnectInChannelMode(RunningDialog& dlg) {
  ASSERT_NE(dlg.Window(), nullptr);
  dlg.Click(IDC_RADIO3);
  dlg.Click(IDC_CONNECT);
  ASSERT_TRUE(IsWindowEnabled(dlg.Item(IDC_LOAD))) << Utf8FromWide(dlg.Status());
}

TEST(Win32DialogUpgrade, ChannelDataUpgradeAgainstTheSimulator) {
  const char* port = SimulatorPort();
  ASSERT_NE(port, nullptr) << "run through wine_com_port.py --sim (T42RM_SIM_PORT)";
  const std::string image = WriteChannelImage();
  RunningDialog dlg([&] { return std::vector<std::string>{port}; });
  ASSERT_NO_FATAL_FAILURE(ConnectInChannelMode(dlg));
  EXPECT_EQ(dlg.Status(), L"Port " + W(port) + L" open; waiting for the device. Load an image to start")
      << Utf8FromWide(dlg.Status());

  // Load opens the system's file dialog with the mode's filter, modal over
  // the dialog; cancelling it leaves Upgrade disabled and the path empty.
  dlg.UseRealChooser();
  PostMessageW(dlg.Item(IDC_LOAD), BM_CLICK, 0, 0);
  HWND chooser = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    chooser = OwnedDialog(dlg.Window());
    return chooser && IsWindowVisible(chooser);
  }, 20s));
  const HWND types = GetDlgItem(chooser, cmb1);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 1);
  wchar_t type[64] = {};
  SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
  EXPECT_EQ(std::wstring(type), L"user data File (*.qlu)");
  EXPECT_FALSE(IsWindowEnabled(dlg.Window()));
  SendMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(chooser); }, 10s));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_UPGRADE)));
  EXPECT_EQ(TextOf(dlg.Item(IDC_PATH)), L"");

  dlg.SetChoice({true, image, kImageName});

  // Load returns at once: the transfer goes on through the reader's hand-offs.
  PostMessageW(dlg.Item(IDC_LOAD), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return dlg.Status().rfind(L"Finished", 0) == 0; }, 60s))
      << Utf8FromWide(dlg.Status());
  EXPECT_EQ(dlg.Filters(), (std::vector<std::string>{"*.qlu", "*.qlu"}));
  EXPECT_EQ(TextOf(dlg.Item(IDC_PATH)), W(image));
  const HWND bar = dlg.Item(IDC_PROGRESS);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  std::filesystem::remove(PathFromText(image));
}

TEST(Win32DialogClose, ClosingDuringATransferEndsTheDialogAndClosesThePort) {
  // The simulator answers the start and then falls silent: the transfer
  // stays under way until Close.
  const char* port = SimulatorPort();
  ASSERT_NE(port, nullptr) << "run through wine_com_port.py --sim (T42RM_SIM_PORT)";
  const std::string image = WriteChannelImage();
  RunningDialog dlg([&] { return std::vector<std::string>{port}; });
  ASSERT_NO_FATAL_FAILURE(ConnectInChannelMode(dlg));
  dlg.SetChoice({true, image, kImageName});
  PostMessageW(dlg.Item(IDC_LOAD), BM_CLICK, 0, 0);
  const HWND bar = dlg.Item(IDC_PROGRESS);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) >= 1; }, 30s))
      << Utf8FromWide(dlg.Status());
  ASSERT_EQ(dlg.Status().rfind(L"Block 1 of ", 0), 0u) << Utf8FromWide(dlg.Status());

  const auto t0 = std::chrono::steady_clock::now();
  PostMessageW(dlg.Window(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(dlg.Finish(), IDCANCEL);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The port was closed: the simulator sees the line hang up (its verdict,
  // checked by wine_com_port.py).
  std::filesystem::remove(PathFromText(image));
}

}  // namespace
}  // namespace t42rm::app
