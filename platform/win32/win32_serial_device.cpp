#include "platform/win32/win32_serial_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/debug_output.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_port_name.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_timer_period.h"

namespace t42rm {
namespace {

constexpr DWORD kQueueSize = 8192;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// While a wait read keeps ending early without data (a driver that aborts
// pending reads), pause this long between tries instead of spinning.
constexpr DWORD kEmptyWaitBackoffMs = 10;
// Close gives a write still in flight this long before cancelling it.
constexpr DWORD kCloseWriteMs = 1000;
// Distinct flow-control characters: SetCommState refuses equal ones even with
// XON/XOFF off, and a DCB left behind may hold any.
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Codes with which I/O ends once the device is gone: a hung-up pseudo-terminal
// under Wine (109 reading, 21 writing), unplugged adapters on Windows (22,
// 31, 1167, 5, 2; a Bluetooth link 1617). 995 is handled apart: it is also
// what a request this device cancelled ends with.
bool IsHangUp(DWORD code) {
  switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_HANDLE_EOF:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_REMOVED:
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

// The DCB fields that decide whether every byte passes both ways unchanged
// and unhindered, as ApplySettings sets them for a raw line.
void MakeBinary(DCB& dcb) {
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fAbortOnError = 0;
  // With DSR sensitivity the driver drops every byte received while DSR is
  // low: on a three-wire cable, all of them.
  dcb.fDsrSensitivity = 0;
  // DTR handshake makes EscapeCommFunction(CLRDTR) fail with error 87.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fTXContinueOnXoff = 1;
  dcb.XonChar = kXon;
  dcb.XoffChar = kXoff;
}

// The first field of the line as read back that still holds bytes back, drops
// or changes them, or makes a request fail, where wanted has it harmless; null
// when there is none. Drivers need not report what they do not implement
// (Wine's pseudo-terminals report DTR and RTS control off), so a field only
// counts when it reads back harmful.
const char* Hindrance(const DCB& now, const DCB& wanted) {
  if (now.fOutxCtsFlow && !wanted.fOutxCtsFlow) return "CTS output flow control";
  if (now.fOutxDsrFlow && !wanted.fOutxDsrFlow) return "DSR output flow control";
  if ((now.fOutX || now.fInX) && !(wanted.fOutX || wanted.fInX)) return "XON/XOFF flow control";
  if (now.fRtsControl == RTS_CONTROL_HANDSHAKE && wanted.fRtsControl != RTS_CONTROL_HANDSHAKE)
    return "RTS handshake";
  if (!wanted.fBinary) return nullptr;  // not asked to be raw
  if (!now.fBinary) return "binary mode";
  if (now.fParity) return "parity check";
  if (now.fErrorChar) return "error character";
  if (now.fNull) return "null stripping";
  if (now.fAbortOnError) return "abort on error";
  if (now.fDsrSensitivity) return "DSR sensitivity";
  if (now.fDtrControl == DTR_CONTROL_HANDSHAKE) return "DTR handshake";
  if (now.fInX && !now.fTXContinueOnXoff) return "transmit stop on XOFF";
  return nullptr;
}

void Note(const std::string& text) { WriteDebuggerOutput(text + "\r\n"); }

}  // namespace

Win32SerialDevice::IoSlot::IoSlot() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Win32SerialDevice::IoSlot::~IoSlot() {
  if (ov.hEvent) CloseHandle(ov.hEvent);
}

void Win32SerialDevice::IoSlot::Reset() {
  HANDLE event = ov.hEvent;
  ov = OVERLAPPED{};
  ov.hEvent = event;
  ResetEvent(event);
}

std::unique_ptr<Win32SerialDevice::IoSlot> Win32SerialDevice::NewSlot(size_t size) {
  auto slot = std::make_unique<IoSlot>();
  slot->buf.resize(size);
  return slot;
}

Win32SerialDevice::Win32SerialDevice(Win32CommApi& api) : api_(api) {
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wait_ = NewSlot(1);
  read_ = NewSlot(kQueueSize);
  write_ = NewSlot(0);
}

Win32SerialDevice::~Win32SerialDevice() {
  Close();
  if (stopEvent_) CloseHandle(stopEvent_);
}

bool Win32SerialDevice::CancelAndWait(HANDLE h, std::unique_ptr<IoSlot>& slot, DWORD& done) {
  done = 0;
  api_.Cancel(h, &slot->ov);
  if (WaitForSingleObject(slot->ov.hEvent, kCancelWaitMs) == WAIT_OBJECT_0) {
    api_.Result(h, &slot->ov, &done, FALSE);
    return true;
  }
  // The driver still owns the request and may complete it at any time, even
  // after the handle is closed: its OVERLAPPED and buffer must outlive it.
  Note("I/O request not ended by its cancel; left to the driver");
  const size_t size = slot->buf.size();
  (void)slot.release();  // deliberately never freed
  slot = NewSlot(size);
  return false;
}

OsError Win32SerialDevice::ErrorOf(const char* what, DWORD code, const char* message) {
  OsError error = WindowsError(what, code);
  if (message) error.message = message;
  return error;
}

bool Win32SerialDevice::Fail(const char* what, DWORD code, const char* message) {
  return errors_.Fail(ErrorOf(what, code, message));
}

bool Win32SerialDevice::FailOpen(const char* what, DWORD code, OpenFailure failure,
                                 const char* message) {
  return errors_.FailOpen(ErrorOf(what, code, message), failure);
}

bool Win32SerialDevice::FailIo(const char* what, DWORD code, bool selfAborted) {
  const bool lost = IsHangUp(code) || (code == ERROR_OPERATION_ABORTED && !selfAborted);
  if (lost) {
    DWORD none = 0;
    lostCode_.compare_exchange_strong(none, code);
  }
  return Fail(what, code);
}

HANDLE Win32SerialDevice::Handle() {
  const HANDLE h = comm_.load();
  if (h == INVALID_HANDLE_VALUE) Fail("use of closed device", ERROR_INVALID_HANDLE);
  return h;
}

bool Win32SerialDevice::Open(const std::string& path) {
  if (IsOpen()) return FailOpen("open", ERROR_BUSY, OpenFailure::kOther, "device already open");
  errors_.BeginOpen(path);
  if (!stopEvent_ || !wait_->ov.hEvent || !read_->ov.hEvent || !write_->ov.hEvent)
    return FailOpen("create events", ERROR_NOT_ENOUGH_MEMORY, OpenFailure::kOther);

  const std::wstring device = WideFromUtf8(Win32DevicePath(path));
  const HANDLE h = api_.OpenDevice(device.c_str());
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return FailOpen("open", e, FailureFromCode(e));
  }
  // Anything without a device-control block (a file, NUL) is not a serial port.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api_.GetState(h, &dcb)) {
    const DWORD e = GetLastError();
    api_.CloseDevice(h);
    return FailOpen("open", e, OpenFailure::kNotSerial);
  }

  COMMTIMEOUTS first{};
  first.ReadIntervalTimeout = MAXDWORD;
  first.ReadTotalTimeoutMultiplier = 0;
  first.ReadTotalTimeoutConstant = 1000;
  first.WriteTotalTimeoutMultiplier = 0;
  first.WriteTotalTimeoutConstant = 1000;
  const char* step = nullptr;
  if (!api_.SetMask(h, EV_RXCHAR)) {
    step = "SetCommMask";
  } else if (!api_.SetQueues(h, kQueueSize, kQueueSize)) {
    // The sizes are a recommendation; drivers with queues of their own decline
    // (1, 50, 87) and work all the same.
    Note("SetupComm declined (" + std::to_string(GetLastError()) + "); driver queue sizes kept");
  }
  if (!step && !api_.SetTimeouts(h, &first)) step = "SetCommTimeouts";
  if (step) {
    const DWORD e = GetLastError();
    api_.CloseDevice(h);
    return FailOpen(step, e, OpenFailure::kOther);
  }

  {
    std::lock_guard lock(readerMutex_);
    waitPending_ = false;
    haveHeld_ = false;
    earlyEnds_ = 0;
    ResetEvent(stopEvent_);  // a stop meant for the previous session
    cancelPending_.store(false);
    waitAbortedByUs_.store(false);
  }
  {
    std::lock_guard lock(writeMutex_);
    writePending_ = false;
  }
  discardHeld_.store(false);
  lostCode_.store(0);
  timerPeriodSet_ = TimerPeriodBegin(1);
  comm_.store(h);
  return true;
}

bool Win32SerialDevice::GetSettings(LineSettings& out) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api_.GetState(h, &dcb)) return Fail("GetCommState", GetLastError());
  LineSettings s;
  s.baudRate = dcb.BaudRate;
  s.dataBits = dcb.ByteSize;
  s.parity = dcb.Parity;
  s.stopBits = dcb.StopBits;
  s.ctsOutFlow = dcb.fOutxCtsFlow != 0;
  s.dsrOutFlow = dcb.fOutxDsrFlow != 0;
  s.xonXoff = dcb.fOutX != 0 || dcb.fInX != 0;
  // Raw is about how bytes are handled; flow control is reported on its own,
  // so the binary line to compare with keeps the device's flow settings.
  DCB binary = dcb;
  MakeBinary(binary);
  s.raw = Hindrance(dcb, binary) == nullptr;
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
  if (!api_.GetState(h, &before)) return Fail("GetCommState", GetLastError());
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
  if (settings.raw) MakeBinary(dcb);
  if (!api_.SetState(h, &dcb)) return Fail("SetCommState", GetLastError());

  // SetCommState succeeds when the driver takes any of it; some keep their own
  // character format (Wine's pseudo-terminals stay 8N1), some keep handshake
  // or sensitivity flags.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!api_.GetState(h, &now)) return Fail("GetCommState", GetLastError());
  const char* kept = nullptr;
  if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
      now.StopBits != dcb.StopBits)
    kept = "character format";
  else
    kept = Hindrance(now, dcb);
  if (kept) {
    api_.SetState(h, &before);
    const std::string why = std::string("line settings not accepted by the device (") + kept +
                            " kept)";
    return Fail("SetCommState", ERROR_INVALID_PARAMETER, why.c_str());
  }

  // Reads: the one-byte wait read ends on the first byte or after a slice;
  // a read of bytes already queued ends at once. Writes: 3 ms a byte plus 2.
  COMMTIMEOUTS working{};
  working.ReadIntervalTimeout = 0;
  working.ReadTotalTimeoutMultiplier = 0;
  working.ReadTotalTimeoutConstant = kWaitSliceMs;
  working.WriteTotalTimeoutMultiplier = 3;
  working.WriteTotalTimeoutConstant = 2;
  if (!api_.SetTimeouts(h, &working)) return Fail("SetCommTimeouts", GetLastError());
  return true;
}

bool Win32SerialDevice::Purge() {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  // Set first: the wait read may end aborted as soon as the purge is made.
  waitAbortedByUs_.store(true);
  if (!api_.PurgeQueues(h, kPurgeAll)) return FailIo("PurgeComm", GetLastError(), true);
  discardHeld_.store(true);  // the byte a wait read took belongs to the queue
  return true;
}

bool Win32SerialDevice::PurgeInput() {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  waitAbortedByUs_.store(true);
  if (!api_.PurgeQueues(h, PURGE_RXABORT | PURGE_RXCLEAR))
    return FailIo("PurgeComm", GetLastError(), true);
  discardHeld_.store(true);
  return true;
}

bool Win32SerialDevice::DrainOutput(int timeoutMs) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0, timeoutMs));
  {
    // The request in flight first, then the driver's own queue.
    std::lock_guard lock(writeMutex_);
    if (!FinishWrite(h, static_cast<DWORD>(std::max(0, timeoutMs)))) return false;
  }
  for (;;) {
    COMSTAT stat{};
    if (!QueueStatus(h, stat)) return false;
    if (stat.cbOutQue == 0) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(2);
  }
}

bool Win32SerialDevice::ModemLine(DWORD function, const char* what) {
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return false;
  if (api_.Escape(h, function)) return true;
  const DWORD e = GetLastError();
  // No modem lines: a pseudo-terminal under Wine says "not supported", or
  // fails without an error code.
  if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_SUCCESS) return true;
  // RTS only tells the device we are there; a driver that refuses it (RTS
  // handshake left on, a USB bridge without the line) still carries the data.
  if (function == SETRTS && !IsHangUp(e)) {
    Note("RTS not raised (" + std::to_string(e) + "); going on without it");
    return true;
  }
  return FailIo(what, e, false);
}

bool Win32SerialDevice::SetRts(bool on) { return ModemLine(on ? SETRTS : CLRRTS, "set RTS"); }
bool Win32SerialDevice::SetDtr(bool on) { return ModemLine(on ? SETDTR : CLRDTR, "set DTR"); }

bool Win32SerialDevice::QueueStatus(HANDLE h, COMSTAT& stat) {
  DWORD errors = 0;
  stat = COMSTAT{};
  if (!api_.ClearError(h, &errors, &stat)) return false;
  if (errors & (CE_OVERRUN | CE_RXOVER | CE_FRAME)) {
    std::string what;
    if (errors & CE_OVERRUN) what += " overrun";
    if (errors & CE_RXOVER) what += " receive-queue overflow";
    if (errors & CE_FRAME) what += " framing error";
    Note("received bytes lost:" + what);
  }
  return true;
}

bool Win32SerialDevice::FinishWrite(HANDLE h, DWORD timeoutMs) {
  if (!writePending_) return true;
  writePending_ = false;
  DWORD done = 0;
  if (WaitForSingleObject(write_->ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
    CancelAndWait(h, write_, done);
    return Fail("write", ERROR_TIMEOUT);
  }
  if (!api_.Result(h, &write_->ov, &done, FALSE)) return FailIo("write", GetLastError(), false);
  if (done < write_->buf.size()) return Fail("write", ERROR_TIMEOUT);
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
  write_->buf.assign(data, data + n);
  write_->Reset();
  if (api_.Write(h, write_->buf.data(), n, &write_->ov)) {
    DWORD done = 0;
    if (!api_.Result(h, &write_->ov, &done, FALSE)) {
      FailIo("write", GetLastError(), false);
      return 0;
    }
    if (done < n) Fail("write", ERROR_TIMEOUT);
    return done;
  }
  const DWORD e = GetLastError();
  if (e != ERROR_IO_PENDING) {
    FailIo("write", e, false);
    return 0;
  }
  writePending_ = true;
  return n;
}

bool Win32SerialDevice::CollectWaitRead(HANDLE h, bool block, DWORD& error) {
  error = ERROR_SUCCESS;
  if (!waitPending_) return true;
  DWORD n = 0;
  if (block && WaitForSingleObject(wait_->ov.hEvent, kCancelWaitMs) != WAIT_OBJECT_0) {
    CancelAndWait(h, wait_, n);  // gives the slot up when it still does not end
    waitPending_ = false;
    return true;
  }
  if (!api_.Result(h, &wait_->ov, &n, FALSE)) {
    const DWORD e = GetLastError();
    if (e == ERROR_IO_INCOMPLETE) return true;  // still waiting
    waitPending_ = false;
    // Windows also cancels a thread's requests when the thread ends: a wait
    // read made by a reader thread that has since gone ends aborted.
    const bool ours = waitAbortedByUs_.exchange(false) || waitIssuer_ != GetCurrentThreadId();
    // The slice passed, or a purge or cancel of ours aborted the read. A byte
    // it took all the same is kept (a time-out can race with the byte's arrival).
    if (e == ERROR_TIMEOUT || (e == ERROR_OPERATION_ABORTED && ours)) {
      if (n == 1) {
        haveHeld_ = true;
        heldByte_ = wait_->buf[0];
      }
      return true;
    }
    error = e;
    return false;
  }
  waitPending_ = false;
  waitAbortedByUs_.store(false);
  if (n == 1) {
    haveHeld_ = true;
    heldByte_ = wait_->buf[0];
  }
  return true;
}

void Win32SerialDevice::CancelWaitRead(HANDLE h) {
  if (!waitPending_) return;
  waitAbortedByUs_.store(true);
  api_.Cancel(h, &wait_->ov);
  DWORD ignored;
  CollectWaitRead(h, true, ignored);
}

void Win32SerialDevice::DropHeldIfPurged() {
  if (discardHeld_.exchange(false)) haveHeld_ = false;
}

bool Win32SerialDevice::Probe(HANDLE h, DWORD& error) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMSTAT stat{};
  DWORD errors = 0;
  if (api_.GetState(h, &dcb) && api_.ClearError(h, &errors, &stat)) return true;
  error = GetLastError();
  // A driver that fails without a code has still failed.
  if (error == ERROR_SUCCESS) error = ERROR_DEVICE_NOT_CONNECTED;
  return false;
}

long Win32SerialDevice::BytesWaiting() {
  std::lock_guard lock(readerMutex_);
  const HANDLE h = Handle();
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD e;
  if (!CollectWaitRead(h, false, e)) {
    FailIo("read", e, false);
    return -1;
  }
  DropHeldIfPurged();
  COMSTAT stat{};
  if (!QueueStatus(h, stat)) {
    FailIo("ClearCommError", GetLastError(), false);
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
    FailIo("read", e, false);
    return -1;
  }
  CancelWaitRead(h);
  DropHeldIfPurged();

  size_t n = 0;
  if (haveHeld_) {
    data[n++] = heldByte_;
    haveHeld_ = false;
  }
  COMSTAT stat{};
  if (!QueueStatus(h, stat)) {
    const DWORD err = GetLastError();
    if (n > 0) return static_cast<long>(n);
    FailIo("ClearCommError", err, false);
    return -1;
  }
  const DWORD want =
      static_cast<DWORD>(std::min<size_t>({stat.cbInQue, max - n, read_->buf.size()}));
  if (want == 0) return static_cast<long>(n);

  // The bytes are queued, so the read ends at once; the read time-outs bound
  // it in any case. It goes into the device's own slot, so a driver that does
  // not end it cannot write into the caller's buffer later.
  read_->Reset();
  DWORD got = 0;
  BOOL ok = api_.Read(h, read_->buf.data(), want, &read_->ov);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    if (WaitForSingleObject(read_->ov.hEvent, kWaitSliceMs + kCancelWaitMs) == WAIT_OBJECT_0) {
      ok = TRUE;
    } else {
      CancelAndWait(h, read_, got);
      return n > 0 ? static_cast<long>(n) : (FailIo("read", ERROR_TIMEOUT, false), -1L);
    }
  }
  if (ok) {
    ok = api_.Result(h, &read_->ov, &got, FALSE);
    if (!ok) err = GetLastError();
  }
  if (!ok) {
    if (n > 0 && !IsHangUp(err) && err != ERROR_OPERATION_ABORTED) return static_cast<long>(n);
    if (err == ERROR_TIMEOUT) return static_cast<long>(n);
    FailIo("read", err, false);
    return n > 0 ? static_cast<long>(n) : -1;
  }
  std::memcpy(data + n, read_->buf.data(), got);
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
    FailIo("read", code, false);
    return lostCode_.load() != 0 ? WaitResult::kHangUp : WaitResult::kError;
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
    if (const DWORD lost = lostCode_.load()) return failed(lost);
    DWORD e;
    if (!CollectWaitRead(h, false, e)) return failed(e);
    DropHeldIfPurged();
    if (haveHeld_) return earlyEnds_ = 0, WaitResult::kReady;

    ULONGLONG issued = 0;
    if (!waitPending_) {
      COMSTAT stat{};
      if (!QueueStatus(h, stat)) return failed(GetLastError());
      if (stat.cbInQue > 0) return earlyEnds_ = 0, WaitResult::kReady;
      wait_->Reset();
      issued = GetTickCount64();
      waitIssuer_ = GetCurrentThreadId();
      if (!api_.Read(h, wait_->buf.data(), 1, &wait_->ov) && GetLastError() != ERROR_IO_PENDING) {
        const DWORD err = GetLastError();
        const bool ours = waitAbortedByUs_.exchange(false);
        if (err != ERROR_TIMEOUT && !(err == ERROR_OPERATION_ABORTED && ours)) return failed(err);
      } else {
        waitPending_ = true;
      }
    }

    if (waitPending_) {
      const HANDLE events[2] = {stopEvent_, wait_->ov.hEvent};
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, left());
      if (r == WAIT_OBJECT_0) return cancelled();
      if (r == WAIT_TIMEOUT) return WaitResult::kTimeout;
      if (r != WAIT_OBJECT_0 + 1) return failed(GetLastError());
      if (!CollectWaitRead(h, false, e)) return failed(e);
      if (haveHeld_) return earlyEnds_ = 0, WaitResult::kReady;
    }
    // The read ended without a byte. Ended early (aborted rather than timed
    // out): pause before the next try, so a driver that keeps aborting reads
    // cannot make this loop spin, and after a few in a row ask whether the
    // port still answers at all.
    if (issued == 0 || GetTickCount64() - issued < kWaitSliceMs / 2) {
      if (++earlyEnds_ >= kProbeAfterEarlyEnds) {
        earlyEnds_ = 0;
        DWORD code = 0;
        if (!Probe(h, code)) {
          DWORD none = 0;
          lostCode_.compare_exchange_strong(none, code);
          return failed(code);
        }
      }
      const DWORD pause = std::min(left(), kEmptyWaitBackoffMs);
      if (WaitForSingleObject(stopEvent_, pause) == WAIT_OBJECT_0) return cancelled();
    } else {
      earlyEnds_ = 0;
    }
    if (bounded && left() == 0) return WaitResult::kTimeout;
  }
}

bool Win32SerialDevice::IsGone() {
  const HANDLE h = comm_.load();
  if (h == INVALID_HANDLE_VALUE) return false;
  if (lostCode_.load() != 0) return true;
  DWORD errors = 0;
  COMSTAT stat{};
  if (api_.ClearError(h, &errors, &stat)) return false;
  const DWORD e = GetLastError();
  return IsHangUp(e) || e == ERROR_OPERATION_ABORTED;
}

bool Win32SerialDevice::Close() {
  const HANDLE h = comm_.exchange(INVALID_HANDLE_VALUE);
  if (h == INVALID_HANDLE_VALUE) return true;
  CancelWait();
  {
    // The reader's current call has left (each of its waits is bounded); its
    // wait read ends, or is left to the driver, before the handle goes.
    std::lock_guard lock(readerMutex_);
    CancelWaitRead(h);
    haveHeld_ = false;
  }
  {
    std::lock_guard lock(writeMutex_);
    FinishWrite(h, kCloseWriteMs);
  }
  api_.SetMask(h, 0);
  if (timerPeriodSet_) TimerPeriodEnd(1);
  timerPeriodSet_ = false;
  if (!api_.CloseDevice(h)) return Fail("close", GetLastError());
  return true;
}

std::unique_ptr<SerialDevice> CreatePlatformSerialDevice() {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace t42rm
