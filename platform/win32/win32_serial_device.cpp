#include "platform/win32/win32_serial_device.h"

#include <mmsystem.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_port_name.h"

namespace t42rm {
namespace {

constexpr DWORD kQueueSize = 8192;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// While a wait read keeps ending early without data (a driver that aborts
// pending reads), pause this long between tries instead of spinning.
constexpr DWORD kEmptyWaitBackoffMs = 10;
// Close gives a write still in flight this long before cancelling it.
constexpr DWORD kCloseWriteMs = 1000;

// Codes with which reads and writes end once the device is gone: a hung-up
// pseudo-terminal under Wine (109 reading, 21 writing), an unplugged USB
// adapter on Windows (22, 31, 1167, or access denied).
bool IsHangUp(DWORD code) {
  switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_HANDLE_EOF:
      return true;
    default:
      return false;
  }
}

OpenFailure FailureFromCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
      return OpenFailure::kMissing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

void ResetOverlapped(OVERLAPPED& ov) {
  HANDLE event = ov.hEvent;
  ov = OVERLAPPED{};
  ov.hEvent = event;
  ResetEvent(event);
}

HANDLE ManualResetEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

Win32SerialDevice::Win32SerialDevice() {
  stopEvent_ = ManualResetEvent();
  waitOv_.hEvent = ManualResetEvent();
  readOv_.hEvent = ManualResetEvent();
  writeOv_.hEvent = ManualResetEvent();
}

Win32SerialDevice::~Win32SerialDevice() {
  Close();
  for (HANDLE e : {stopEvent_, waitOv_.hEvent, readOv_.hEvent, writeOv_.hEvent})
    if (e) CloseHandle(e);
}

bool Win32SerialDevice::Fail(const char* what, DWORD code) {
  return Fail(what, code, nullptr);
}

bool Win32SerialDevice::Fail(const char* what, DWORD code, const char* message) {
  std::lock_guard lock(errorMutex_);
  std::string op = what;
  if (!path_.empty()) op += " " + path_;
  error_ = WindowsError(std::move(op), code);
  if (message) error_.message = message;
  return false;
}

bool Win32SerialDevice::FailOpen(const char* what, DWORD code, OpenFailure failure) {
  lastOpenFailure_ = failure;
  return Fail(what, code);
}

const OsError& Win32SerialDevice::LastError() const {
  // A per-thread copy: the reader may record an error while the user thread
  // looks at the previous one.
  thread_local OsError view;
  std::lock_guard lock(errorMutex_);
  view = error_;
  return view;
}

HANDLE Win32SerialDevice::Handle() {
  const HANDLE h = comm_.load();
  if (h == INVALID_HANDLE_VALUE) Fail("use of closed device", ERROR_INVALID_HANDLE);
  return h;
}

bool Win32SerialDevice::Open(const std::string& path) {
  if (IsOpen()) {
    lastOpenFailure_ = OpenFailure::kOther;
    return Fail("open", ERROR_BUSY, "device already open");
  }
  {
    std::lock_guard lock(errorMutex_);
    path_ = path;
    error_ = {};
  }
  lastOpenFailure_ = OpenFailure::kNone;
  if (!stopEvent_ || !waitOv_.hEvent || !readOv_.hEvent || !writeOv_.hEvent)
    return FailOpen("create events", ERROR_NOT_ENOUGH_MEMORY, OpenFailure::kOther);

  const std::string device = Win32DevicePath(path);
  const HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return FailOpen("open", e, FailureFromCode(e));
  }
  // Anything without a device-control block (a file, NUL) is not a serial port.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    return FailOpen("open", e, OpenFailure::kNotSerial);
  }

  COMMTIMEOUTS first{};
  first.ReadIntervalTimeout = MAXDWORD;
  first.ReadTotalTimeoutMultiplier = 0;
  first.ReadTotalTimeoutConstant = 1000;
  first.WriteTotalTimeoutMultiplier = 0;
  first.WriteTotalTimeoutConstant = 1000;
  const char* step = nullptr;
  if (!SetCommMask(h, EV_RXCHAR)) {
    step = "SetCommMask";
  } else if (!SetupComm(h, kQueueSize, kQueueSize) && GetLastError() != ERROR_NOT_SUPPORTED) {
    // The queue sizes are a request; a driver without queues of its own may decline.
    step = "SetupComm";
  } else if (!SetCommTimeouts(h, &first)) {
    step = "SetCommTimeouts";
  }
  if (step) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    return FailOpen(step, e, OpenFailure::kOther);
  }

  {
    std::lock_guard lock(readerMutex_);
    waitPending_ = false;
    haveHeld_ = false;
    ResetEvent(stopEvent_);  // a stop meant for the previous session
    cancelPending_.store(false);
  }
  {
    std::lock_guard lock(writeMutex_);
    writePending_ = false;
  }
  discardHeld_.store(false);
  timerPeriodSet_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  comm_.store(h);
  return true;
}

bool Win32SerialDevice::GetSettings(LineSettings& out) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return Fail("GetCommState", GetLastError());
  LineSettings s;
  s.baudRate = dcb.BaudRate;
  s.dataBits = dcb.ByteSize;
  s.parity = dcb.Parity;
  s.stopBits = dcb.StopBits;
  s.ctsOutFlow = dcb.fOutxCtsFlow != 0;
  s.dsrOutFlow = dcb.fOutxDsrFlow != 0;
  s.xonXoff = dcb.fOutX != 0 || dcb.fInX != 0;
  s.raw = dcb.fBinary != 0 && dcb.fParity == 0 && dcb.fErrorChar == 0 && dcb.fNull == 0 &&
          dcb.fAbortOnError == 0;
  out = s;
  return true;
}

bool Win32SerialDevice::ApplySettings(const LineSettings& settings) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  if (settings.baudRate == 0) return Fail("set speed", ERROR_INVALID_PARAMETER);
  if (settings.dataBits < 5 || settings.dataBits > 8)
    return Fail("set data bits", ERROR_INVALID_PARAMETER);
  if (settings.parity > 4) return Fail("set parity", ERROR_INVALID_PARAMETER);
  if (settings.stopBits > 2) return Fail("set stop bits", ERROR_INVALID_PARAMETER);

  DCB before{};
  before.DCBlength = sizeof before;
  if (!GetCommState(h, &before)) return Fail("GetCommState", GetLastError());
  DCB dcb = before;
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.dataBits;
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stopBits;
  dcb.fOutxCtsFlow = settings.ctsOutFlow;
  dcb.fOutxDsrFlow = settings.dsrOutFlow;
  dcb.fRtsControl = settings.ctsOutFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutX = settings.xonXoff;
  dcb.fInX = settings.xonXoff;
  dcb.XonLim = 100;
  dcb.XoffLim = 100;
  if (settings.raw) {
    // Every byte value passes as it is: the protocol is binary.
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
  }
  if (!SetCommState(h, &dcb)) return Fail("SetCommState", GetLastError());

  // SetCommState succeeds when the driver takes any of it; some keep their own
  // character format (Wine's pseudo-terminals stay 8N1).
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(h, &now)) return Fail("GetCommState", GetLastError());
  if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
      now.StopBits != dcb.StopBits) {
    SetCommState(h, &before);
    return Fail("SetCommState", ERROR_INVALID_PARAMETER,
                "line settings not accepted by the device");
  }

  // Reads: the one-byte wait read ends on the first byte or after a slice;
  // a read of bytes already queued ends at once. Writes: 3 ms a byte plus 2.
  COMMTIMEOUTS working{};
  working.ReadIntervalTimeout = 0;
  working.ReadTotalTimeoutMultiplier = 0;
  working.ReadTotalTimeoutConstant = kWaitSliceMs;
  working.WriteTotalTimeoutMultiplier = 3;
  working.WriteTotalTimeoutConstant = 2;
  if (!SetCommTimeouts(h, &working)) return Fail("SetCommTimeouts", GetLastError());
  return true;
}

bool Win32SerialDevice::Purge() {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  if (!PurgeComm(h, kPurgeAll)) return Fail("PurgeComm", GetLastError());
  discardHeld_.store(true);  // the byte a wait read took belongs to the queue
  return true;
}

bool Win32SerialDevice::ModemLine(DWORD function, const char* what) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  if (EscapeCommFunction(h, function)) return true;
  const DWORD e = GetLastError();
  // No modem lines: a pseudo-terminal under Wine says "not supported", or
  // fails without an error code.
  if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_SUCCESS) return true;
  return Fail(what, e);
}

bool Win32SerialDevice::SetRts(bool on) { return ModemLine(on ? SETRTS : CLRRTS, "set RTS"); }
bool Win32SerialDevice::SetDtr(bool on) { return ModemLine(on ? SETDTR : CLRDTR, "set DTR"); }

bool Win32SerialDevice::FinishWrite(HANDLE h, DWORD timeoutMs) {
  if (!writePending_) return true;
  writePending_ = false;
  DWORD done = 0;
  if (WaitForSingleObject(writeOv_.hEvent, timeoutMs) != WAIT_OBJECT_0) {
    CancelIoEx(h, &writeOv_);
    GetOverlappedResult(h, &writeOv_, &done, TRUE);  // the buffer is ours again
    return Fail("write", ERROR_TIMEOUT);
  }
  if (!GetOverlappedResult(h, &writeOv_, &done, FALSE)) return Fail("write", GetLastError());
  if (done < writeBuf_.size()) return Fail("write", ERROR_TIMEOUT);
  return true;
}

size_t Win32SerialDevice::Write(const uint8_t* data, size_t count, int timeoutMs) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE || count == 0) return 0;
  std::lock_guard lock(writeMutex_);
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // The driver writes requests in order; one in flight at a time keeps the
  // copy alive until the driver is done with it.
  if (!FinishWrite(h, limit)) return 0;

  const DWORD n = static_cast<DWORD>(std::min<size_t>(count, MAXDWORD));
  writeBuf_.assign(data, data + n);
  ResetOverlapped(writeOv_);
  if (WriteFile(h, writeBuf_.data(), n, nullptr, &writeOv_)) {
    DWORD done = 0;
    if (!GetOverlappedResult(h, &writeOv_, &done, FALSE)) {
      Fail("write", GetLastError());
      return 0;
    }
    if (done < n) Fail("write", ERROR_TIMEOUT);
    return done;
  }
  const DWORD e = GetLastError();
  if (e != ERROR_IO_PENDING) {
    Fail("write", e);
    return 0;
  }
  writePending_ = true;
  return n;
}

bool Win32SerialDevice::CollectWaitRead(HANDLE h, bool block, DWORD& error) {
  error = ERROR_SUCCESS;
  if (!waitPending_) return true;
  DWORD n = 0;
  if (!GetOverlappedResult(h, &waitOv_, &n, block)) {
    const DWORD e = GetLastError();
    if (e == ERROR_IO_INCOMPLETE) return true;  // still waiting
    waitPending_ = false;
    // The slice passed, or a purge or cancel aborted the read. A byte it took
    // all the same is kept (a time-out can race with the byte's arrival).
    if (e == ERROR_TIMEOUT || e == ERROR_OPERATION_ABORTED) {
      if (n == 1) {
        haveHeld_ = true;
        heldByte_ = waitByte_;
      }
      return true;
    }
    error = e;
    return false;
  }
  waitPending_ = false;
  if (n == 1) {
    haveHeld_ = true;
    heldByte_ = waitByte_;
  }
  return true;
}

void Win32SerialDevice::CancelWaitRead(HANDLE h) {
  if (!waitPending_) return;
  CancelIoEx(h, &waitOv_);
  DWORD ignored;
  CollectWaitRead(h, true, ignored);
}

void Win32SerialDevice::DropHeldIfPurged() {
  if (discardHeld_.exchange(false)) haveHeld_ = false;
}

long Win32SerialDevice::BytesWaiting() {
  std::lock_guard lock(readerMutex_);
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD e;
  if (!CollectWaitRead(h, false, e)) {
    Fail("read", e);
    return -1;
  }
  DropHeldIfPurged();
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(h, &errors, &stat)) {
    Fail("ClearCommError", GetLastError());
    return -1;
  }
  return static_cast<long>(stat.cbInQue) + (haveHeld_ ? 1 : 0);
}

long Win32SerialDevice::Read(uint8_t* data, size_t max) {
  std::lock_guard lock(readerMutex_);
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (max == 0) return 0;
  // A wait read still pending would take a byte from the middle of this read.
  DWORD e;
  if (!CollectWaitRead(h, false, e)) {
    Fail("read", e);
    return -1;
  }
  CancelWaitRead(h);
  DropHeldIfPurged();

  size_t n = 0;
  if (haveHeld_) {
    data[n++] = heldByte_;
    haveHeld_ = false;
  }
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(h, &errors, &stat)) {
    if (n > 0) return static_cast<long>(n);
    Fail("ClearCommError", GetLastError());
    return -1;
  }
  const DWORD want = static_cast<DWORD>(std::min<size_t>(stat.cbInQue, max - n));
  if (want == 0) return static_cast<long>(n);

  // The bytes are queued, so the read ends at once; the read time-outs bound
  // it in any case, and it has ended before this returns.
  ResetOverlapped(readOv_);
  DWORD got = 0;
  BOOL ok = ReadFile(h, data + n, want, nullptr, &readOv_);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = TRUE;
  if (ok) ok = GetOverlappedResult(h, &readOv_, &got, TRUE);
  if (!ok) {
    const DWORD err = GetLastError();
    if (err == ERROR_TIMEOUT || err == ERROR_OPERATION_ABORTED || n > 0) return static_cast<long>(n);
    Fail("read", err);
    return -1;
  }
  return static_cast<long>(n + got);
}

void Win32SerialDevice::CancelWait() {
  if (cancelPending_.exchange(true)) return;
  SetEvent(stopEvent_);
}

WaitResult Win32SerialDevice::WaitForInput(int timeoutMs) {
  std::lock_guard lock(readerMutex_);
  const HANDLE h = comm_.load();
  auto cancelled = [this] {
    ResetEvent(stopEvent_);
    cancelPending_.store(false);
    return WaitResult::kCancelled;
  };
  if (h == INVALID_HANDLE_VALUE) {
    if (cancelPending_.load()) return cancelled();
    Fail("wait on closed device", ERROR_INVALID_HANDLE);
    return WaitResult::kError;
  }
  auto failed = [this](DWORD code) {
    Fail("read", code);
    return IsHangUp(code) ? WaitResult::kHangUp : WaitResult::kError;
  };

  const bool bounded = timeoutMs >= 0;
  const ULONGLONG deadline = GetTickCount64() + (bounded ? static_cast<ULONGLONG>(timeoutMs) : 0);
  auto left = [&]() -> DWORD {
    if (!bounded) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  };

  for (;;) {
    // A cancel goes first: input stays queued for the next wait.
    if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) return cancelled();
    DWORD e;
    if (!CollectWaitRead(h, false, e)) return failed(e);
    DropHeldIfPurged();
    if (haveHeld_) return WaitResult::kReady;

    ULONGLONG issued = 0;
    if (!waitPending_) {
      DWORD errors = 0;
      COMSTAT stat{};
      if (!ClearCommError(h, &errors, &stat)) return failed(GetLastError());
      if (stat.cbInQue > 0) return WaitResult::kReady;
      ResetOverlapped(waitOv_);
      issued = GetTickCount64();
      if (!ReadFile(h, &waitByte_, 1, nullptr, &waitOv_) && GetLastError() != ERROR_IO_PENDING) {
        const DWORD err = GetLastError();
        if (err != ERROR_OPERATION_ABORTED && err != ERROR_TIMEOUT) return failed(err);
      } else {
        waitPending_ = true;
      }
    }

    if (waitPending_) {
      const HANDLE events[2] = {stopEvent_, waitOv_.hEvent};
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, left());
      if (r == WAIT_OBJECT_0) return cancelled();
      if (r == WAIT_TIMEOUT) return WaitResult::kTimeout;
      if (r != WAIT_OBJECT_0 + 1) return failed(GetLastError());
      if (!CollectWaitRead(h, false, e)) return failed(e);
      if (haveHeld_) return WaitResult::kReady;
    }
    // The read ended without a byte. Ended early (aborted rather than timed
    // out): pause before the next try, so a driver that keeps aborting reads
    // cannot make this loop spin.
    if (issued == 0 || GetTickCount64() - issued < kWaitSliceMs / 2) {
      const DWORD pause = std::min(left(), kEmptyWaitBackoffMs);
      if (WaitForSingleObject(stopEvent_, pause) == WAIT_OBJECT_0) return cancelled();
    }
    if (bounded && left() == 0) return WaitResult::kTimeout;
  }
}

bool Win32SerialDevice::IsGone() {
  const HANDLE h = comm_.load();
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD errors = 0;
  COMSTAT stat{};
  if (ClearCommError(h, &errors, &stat)) return false;
  return IsHangUp(GetLastError());
}

bool Win32SerialDevice::Close() {
  const HANDLE h = comm_.exchange(INVALID_HANDLE_VALUE);
  if (h == INVALID_HANDLE_VALUE) return true;
  CancelWait();
  {
    // The reader's current call has left; its wait read ends before the
    // handle (and the byte it reads into) can go.
    std::lock_guard lock(readerMutex_);
    CancelWaitRead(h);
    haveHeld_ = false;
  }
  {
    std::lock_guard lock(writeMutex_);
    FinishWrite(h, kCloseWriteMs);
  }
  SetCommMask(h, 0);
  if (timerPeriodSet_) timeEndPeriod(1);
  timerPeriodSet_ = false;
  if (!CloseHandle(h)) return Fail("close", GetLastError());
  return true;
}

std::unique_ptr<SerialDevice> CreatePlatformSerialDevice() {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace t42rm
