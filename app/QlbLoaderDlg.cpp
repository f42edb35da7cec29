#include "app/QlbLoaderDlg.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/visible_text.h"
#include "platform/file_path.h"
#include "platform/image_file.h"
#include "platform/permission_advice.h"
#include "platform/serial_ports.h"

namespace t42rm::app {

FileFilter FileFilterForMode(UpgradeMode mode) {
  const ModeWords* w = FindModeWords(mode);
  if (!w) w = FindModeWords(kModeFirmware);
  std::string pattern = "*";
  pattern += w->extension;
  return {std::string(w->filter), pattern};
}

std::string OpenFailureMessage(const std::string& port, OpenFailure failure,
                               const OsError& error) {
  return OpenFailureMessage(port, failure, error,
                            failure == OpenFailure::kPermission ? AccessOf(port) : DeviceAccess{});
}

std::string OpenFailureMessage(const std::string& port, OpenFailure failure,
                               const OsError& error, const DeviceAccess& access) {
  std::string s = "Cannot open " + port + ": ";
  switch (failure) {
    case OpenFailure::kMissing:
      return s + "no such device. Plug in the adapter or choose another port";
    case OpenFailure::kBusy:
      return s + "another program has it open. Close that program and press Connect";
    case OpenFailure::kPermission:
      return s + "permission denied" + PermissionAdvice(access);
    case OpenFailure::kNotSerial:
      return s + "not a serial port. Choose another port";
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      break;
  }
  const std::string why = error.Describe();
  return s + (why.empty() ? "the port cannot be opened or set up" : why) +
         ". Choose another port or press Connect again";
}

std::vector<std::string> SystemPortNames() {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  std::vector<std::string> names;
  for (const SerialPortInfo& p : ports) names.push_back(p.path);
  for (const SerialPortInfo& p : ports)
    if (!p.byIdPath.empty()) names.push_back(p.byIdPath);
  return names;
}

CQlbLoaderDlg::CQlbLoaderDlg(DialogView& view, UserThreadExecutor& executor, DialogSeams seams)
    : cSerialClient1(std::move(seams.device), seams.clock),
      m_view(view),
      m_progress(view, GetClock()),
      m_listPorts(seams.listPorts ? std::move(seams.listPorts) : SystemPortNames) {
  SetExecutor(&executor);
  SetObserver(&m_progress);
}

CQlbLoaderDlg::~CQlbLoaderDlg() {
  CloseImageFile();
  // The progress display goes with the members; the base closes the port and
  // stops the reader afterwards, and must find no observer by then.
  SetObserver(nullptr);
}

int CQlbLoaderDlg::DoModal() { return m_view.RunModal(*this); }

void CQlbLoaderDlg::DoDataExchange(bool saveAndValidate) {
  m_radioFirmware.Bind(m_view, IDC_RADIO1);
  m_btnUpgrade.Bind(m_view, IDC_UPGRADE);
  m_btnLoad.Bind(m_view, IDC_LOAD);
  m_cbPort.Bind(m_view, IDC_PORT);
  if (saveAndValidate) {
    m_strImagePath = m_view.GetControlText(IDC_PATH);
  } else {
    // A file name may hold control bytes: the field shows them as text.
    m_view.SetControlText(IDC_PATH, VisibleText(m_strImagePath));
  }
}

bool CQlbLoaderDlg::OnInitDialog() {
  DoDataExchange(false);
  // The entry's text comes from the string table, and no entry without one.
  const std::string aboutMenu = m_view.LoadText(IDS_ABOUTBOX);
  if (!aboutMenu.empty()) m_view.AppendSystemMenuItem(IDM_ABOUTBOX, aboutMenu);
  m_view.SetIcon(IDR_MAINFRAME);
  m_pOwner = this;
  InitPort(this, kRxBufferSize, kTxBufferSize);
  OnPortsChanged();
  m_radioFirmware.SetCheck(true);
  OnRadio1();
  m_job.nMode = kModeFirmware;
  m_view.SetCaption(std::string(kMainCaption));
  m_view.StartTimer(kTickMs);
  return true;
}

bool CQlbLoaderDlg::OnCommand(int controlId) {
  switch (controlId) {
    case IDC_CONNECT: OnConnect(); return true;
    case IDC_LOAD: OnLoad(); return true;
    case IDC_RADIO1: OnRadio1(); return true;
    case IDC_RADIO2: OnRadio2(); return true;
    case IDC_RADIO4: OnRadio4(); return true;
    case IDC_RADIO3: OnRadio3(); return true;
    case IDC_UPGRADE: OnUpgrade(); return true;
    case IDOK: OnOK(); return true;
    case IDCANCEL: OnCancel(); return true;
    default: return false;
  }
}

bool CQlbLoaderDlg::OnSysCommand(unsigned commandId) {
  if ((commandId & 0xFFF0u) != IDM_ABOUTBOX) return false;
  m_view.ShowAbout();
  return true;
}

void CQlbLoaderDlg::OnOK() {
  DoDataExchange(true);
  m_view.EndDialog(IDOK);
}

void CQlbLoaderDlg::OnCancel() { m_view.EndDialog(IDCANCEL); }

void CQlbLoaderDlg::OnTimer() { m_progress.Tick(m_bTransferActive); }

void CQlbLoaderDlg::OnPortsChanged() {
  const std::string current = m_cbPort.GetWindowText();
  const bool wasChosen =
      std::find(m_listedPorts.begin(), m_listedPorts.end(), current) != m_listedPorts.end();
  m_listedPorts = m_listPorts();
  m_cbPort.ResetContent();
  for (const std::string& name : m_listedPorts) m_cbPort.AddString(name);
  const auto it = std::find(m_listedPorts.begin(), m_listedPorts.end(), current);
  if (it != m_listedPorts.end()) {
    m_cbPort.SetCurSel(static_cast<int>(it - m_listedPorts.begin()));
  } else if (wasChosen || current.empty()) {
    m_cbPort.SetCurSel(0);
  } else {
    m_view.SetControlText(IDC_PORT, current);  // typed, perhaps before it is plugged in
  }
}

void CQlbLoaderDlg::OnConnect() {
  m_szPortName = m_cbPort.GetWindowText();
  m_portSettings = PortSettings{};  // 115200 baud, 8 data bits, no parity, one stop bit
  // The reader thread that OpenLink starts hands its bytes to m_pOwner.
  m_pOwner = this;
  const bool open = OpenLink(m_portSettings, m_szPortName) != 0;
  m_btnLoad.EnableWindow(open);
  m_btnUpgrade.EnableWindow(false);
  if (open) {
    // Open is all that is known: the device says nothing until a transfer starts.
    m_progress.ShowMessage("Port " + m_szOpenedPort +
                           " open; waiting for the device. Load an image to start");
  } else if (m_szPortName.empty()) {
    m_progress.ShowMessage("Cannot open the port: no port name given");
  } else {
    m_progress.ShowMessage(OpenFailureMessage(m_szPortName, LastOpenFailure(), LastOpenError()));
  }
}

void CQlbLoaderDlg::SelectMode(const char* trace, UpgradeMode mode) {
  Trace(trace);
  if (!m_pOwner) return;
  m_job.nMode = mode;
}

void CQlbLoaderDlg::OnRadio1() { SelectMode("OnRadio1\n", kModeFirmware); }
void CQlbLoaderDlg::OnRadio2() { SelectMode("OnRadio2\n", kModeBootAndFirmware); }
void CQlbLoaderDlg::OnRadio3() { SelectMode("OnRadio3\n", kModeChannel); }
// The module button writes the same trace as the boot loader button.
void CQlbLoaderDlg::OnRadio4() { SelectMode("OnRadio2\n", kModeModule); }

void CQlbLoaderDlg::OnLoad() {
  if (!m_pOwner) return;
  const FileChoice choice = m_view.ChooseFile(FileFilterForMode(m_job.nMode));
  if (!choice.accepted) {
    m_btnUpgrade.EnableWindow(false);
    return;
  }
  // A named pipe, a device or a socket is no image, and opening a pipe would
  // freeze the window: refused before anything opens it.
  if (const std::string kind = NotRegularFileKind(choice.fullPath); !kind.empty()) {
    m_btnUpgrade.EnableWindow(false);
    m_progress.ShowMessage("Not an image file: " + choice.fullPath + " is " + kind);
    return;
  }
  m_btnUpgrade.EnableWindow(true);
  m_strImagePath = choice.fullPath;
  DoDataExchange(false);
  m_job.szFullPath = choice.fullPath;
  m_job.szFileName = choice.fileName;

  // The chooser accepts names of files that do not exist; such a choice stays
  // recorded, with the previous size.
  std::error_code ec;
  // The name is UTF-8 text; on Windows it becomes the wide name.
  const std::filesystem::path path = PathFromText(choice.fullPath);
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    m_progress.ShowMessage("File not found: " + choice.fullPath);
    return;
  }
  uintmax_t size = 0;
  if (std::filesystem::is_regular_file(st)) {
    size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;
  }
  // The low 32 bits, as a signed number, as the status lookup reports them.
  m_job.nFileSize = static_cast<int32_t>(static_cast<uint32_t>(size));
  OnUpgrade();
}

void CQlbLoaderDlg::OnUpgrade() {
  if (!m_pOwner) return;
  // Every outcome reaches the status line through the transfer observer.
  static_cast<void>(StartTransfer());
}

void CQlbLoaderDlg::OnDeviceLost(const OsError& error) {
  cSerialClient1::OnDeviceLost(error);
  CloseLink();
  m_btnLoad.EnableWindow(false);
  m_btnUpgrade.EnableWindow(false);
}

}  // namespace t42rm::app
