// The Win32 serial device: a COM port opened exclusively for overlapped I/O.
//
// Choices made here beyond the SerialDevice contract:
// - Names: "COM3", "com12" and "\\.\COM12" open \\.\COM12; other names are
//   opened as they are (wide API). A name that opens but has no DCB (a file,
//   NUL) fails Open with kNotSerial. Access denied means another program holds
//   the port (kBusy): Windows opens COM ports only exclusively.
// - Open also sets the event mask (EV_RXCHAR), asks for queue sizes (8192 each
//   way; a driver that declines is noted, not refused) and the first
//   time-outs. ApplySettings sets every DCB field that can hold bytes back or
//   drop them, because drivers keep a DCB across opens and another program
//   (a terminal, "mode COM1: idsr=on dtr=hs") may have left DSR sensitivity,
//   handshakes or XON/XOFF on. It reads the line back after SetCommState and
//   fails (the previous DCB put back) when the driver kept any of them; then
//   it sets the working time-outs.
// - Waiting: a one-byte overlapped read is the wait (WaitCommEvent is not
//   reliable under Wine, where pending waits end aborted with no event). The
//   byte it takes is held and delivered first by the next Read; BytesWaiting
//   counts it. Every request's OVERLAPPED and buffer live in a slot of the
//   device's own; a request that a cancel does not end within kCancelWaitMs
//   keeps its slot for good (never freed, never reused), so the driver can
//   still complete into it after Close.
// - Write copies the bytes and starts one overlapped write; it returns count
//   once the driver has taken the request. The next Write (or Close) first
//   waits, for at most its timeout, for the previous one to finish.
// - DTR and RTS requests a driver does not support (a pseudo-terminal under
//   Wine: error 50) succeed: there are no modem lines to set. RTS refused for
//   another reason is noted and not fatal: the line works without it.
// - Loss: drivers end I/O on a removed adapter with different codes (FTDI
//   995, Prolific 22, others 5, 31, 1167, 2, Bluetooth 1617; a hung-up
//   pseudo-terminal under Wine 21 or 109). Any of them from a wait, read or
//   write marks the device lost: waits then report kHangUp and IsGone is
//   true. 995 (aborted) counts only when this device did not cancel or purge
//   the request itself, and the thread that made it has not ended (Windows
//   cancels a thread's requests when it exits). A wait read that keeps ending early without data
//   makes the device probe the port (GetCommState, ClearCommError); a failed
//   probe is a loss.
// - ClearCommError's overrun, receive-queue overflow and framing flags are
//   noted on the debugger output (received bytes were lost).
// - While a port is open, the system timer runs at 1 ms (timeBeginPeriod), so
//   the protocol's 10 ms pauses are not stretched to the 15.6 ms tick.
// - The reader's calls are serialised as on POSIX; Close wakes a wait in
//   progress and waits for the reader's current call before closing.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_errors.h"
#include "platform/serial_device.h"
#include "platform/win32/win32_comm_api.h"

namespace t42rm {

class Win32SerialDevice final : public SerialDevice {
 public:
  explicit Win32SerialDevice(Win32CommApi& api = SystemCommApi());
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  bool Open(const std::string& path) override;
  bool IsOpen() const override { return comm_.load() != INVALID_HANDLE_VALUE; }
  bool GetSettings(LineSettings& out) override;
  bool ApplySettings(const LineSettings& settings) override;
  bool Purge() override;
  bool PurgeInput() override;
  bool DrainOutput(int timeoutMs) override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  size_t Write(const uint8_t* data, size_t count, int timeoutMs) override;
  long BytesWaiting() override;
  long Read(uint8_t* data, size_t max) override;
  WaitResult WaitForInput(int timeoutMs) override;
  void CancelWait() override;
  bool IsGone() override;
  bool Close() override;

  const OsError& LastError() const override { return errors_.Last(); }
  OpenFailure LastOpenFailure() const override { return errors_.LastOpenFailure(); }

  // Time-outs while the port is open. The read time-outs bound the one-byte
  // wait read: it ends on the first byte or, idle, after kWaitSliceMs, when it
  // is simply made again (a few calls a second, no spinning).
  static constexpr DWORD kWaitSliceMs = 250;
  // How long a cancelled request is given to end before its slot is left to it.
  static constexpr DWORD kCancelWaitMs = 500;
  // Early-ending wait reads in a row after which the port is probed.
  static constexpr int kProbeAfterEarlyEnds = 4;
  // The code the device was lost with, 0 while it is not.
  DWORD LostCode() const { return lostCode_.load(); }

 private:
  // One overlapped request: its OVERLAPPED (with its own event) and buffer.
  struct IoSlot {
    OVERLAPPED ov{};
    std::vector<uint8_t> buf;
    IoSlot();
    ~IoSlot();
    void Reset();
  };
  static std::unique_ptr<IoSlot> NewSlot(size_t size);
  // Ends a request this device started: cancels it and waits up to
  // kCancelWaitMs. False when it did not end: the slot is then given up to the
  // driver (kept alive for good) and replaced with a fresh one.
  bool CancelAndWait(HANDLE h, std::unique_ptr<IoSlot>& slot, DWORD& done);

  // The error of what with the GetLastError code (message: instead of the
  // system's text).
  static OsError ErrorOf(const char* what, DWORD code, const char* message);
  bool Fail(const char* what, DWORD code, const char* message = nullptr);
  bool FailOpen(const char* what, DWORD code, OpenFailure failure,
                const char* message = nullptr);
  // Records a failure; when the code means the device is gone (995 only if
  // not self-inflicted), marks it lost.
  bool FailIo(const char* what, DWORD code, bool selfAborted);
  HANDLE Handle();  // the open handle, or INVALID_HANDLE_VALUE with LastError set
  bool ModemLine(DWORD function, const char* what);
  // ClearCommError, noting lost-input flags.
  bool QueueStatus(HANDLE h, COMSTAT& stat);
  // Takes the result of a finished wait read (the held byte). With block,
  // waits (bounded) for a pending one; false when the read failed with a final error.
  bool CollectWaitRead(HANDLE h, bool block, DWORD& error);
  void CancelWaitRead(HANDLE h);
  void DropHeldIfPurged();
  // GetCommState and ClearCommError both answer; false (the code in error) when not.
  bool Probe(HANDLE h, DWORD& error);
  // Waits up to timeoutMs for the write in flight; false if it did not finish
  // in time (it is then cancelled) or failed.
  bool FinishWrite(HANDLE h, DWORD timeoutMs);

  Win32CommApi& api_;
  std::atomic<HANDLE> comm_{INVALID_HANDLE_VALUE};
  bool timerPeriodSet_ = false;
  std::atomic<DWORD> lostCode_{0};

  // Reader side, guarded by readerMutex_.
  std::mutex readerMutex_;
  HANDLE stopEvent_ = nullptr;  // manual reset; CancelWait sets it
  std::atomic<bool> cancelPending_{false};
  std::atomic<bool> discardHeld_{false};  // set by Purge on the user thread
  // Set when this device aborted the wait read (cancel, purge): its 995 is ours.
  std::atomic<bool> waitAbortedByUs_{false};
  std::unique_ptr<IoSlot> wait_;  // one byte
  bool waitPending_ = false;
  DWORD waitIssuer_ = 0;  // the thread that made the wait read
  bool haveHeld_ = false;
  uint8_t heldByte_ = 0;
  int earlyEnds_ = 0;
  std::unique_ptr<IoSlot> read_;

  // Writer side, guarded by writeMutex_.
  std::mutex writeMutex_;
  std::unique_ptr<IoSlot> write_;
  bool writePending_ = false;

  DeviceErrors errors_;
};

}  // namespace t42rm
