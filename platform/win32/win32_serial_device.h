// The Win32 serial device: a COM port opened exclusively for overlapped I/O.
//
// Choices made here beyond the SerialDevice contract:
// - Names: "COM3", "com12" and "\\.\COM12" open \\.\COM12; other names are
//   passed to CreateFileA as they are. A name that opens but has no DCB (a
//   file, NUL) fails Open with kNotSerial. Access denied means another program
//   holds the port (kBusy): Windows opens COM ports only exclusively.
// - Open also sets the event mask (EV_RXCHAR), the queue sizes (8192 each way)
//   and the first time-outs; ApplySettings reads the line back after
//   SetCommState and fails (the previous DCB put back) when the driver kept
//   another speed, size, parity or stop bits; then it sets the working
//   time-outs. raw=true makes the line binary: fBinary 1, no parity check, no
//   error character, no null stripping, fAbortOnError 0.
// - Waiting: a one-byte overlapped read is the wait (WaitCommEvent is not
//   reliable under Wine, where pending waits end aborted with no event). The
//   byte it takes is held and delivered first by the next Read; BytesWaiting
//   counts it. The read goes into the device's own byte, never into a caller's
//   buffer, and is cancelled and waited for before the handle is closed.
// - Write copies the bytes and starts one overlapped write; it returns count
//   once the driver has taken the request. The next Write (or Close) first
//   waits, for at most its timeout, for the previous one to finish.
// - DTR and RTS requests a driver does not support (a pseudo-terminal under
//   Wine: error 50) succeed: there are no modem lines to set.
// - IsGone: the driver answers with a hang-up's error (a hung-up pseudo-
//   terminal under Wine: 21 or 109; an unplugged adapter: 22, 31, 1167, 5).
// - While a port is open, the system timer runs at 1 ms (timeBeginPeriod), so
//   the protocol's 10 ms pauses are not stretched to the 15.6 ms tick.
// - The reader's calls are serialised as on POSIX; Close wakes a wait in
//   progress and waits for the reader's current call before closing.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace t42rm {

class Win32SerialDevice final : public SerialDevice {
 public:
  Win32SerialDevice();
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  bool Open(const std::string& path) override;
  bool IsOpen() const override { return comm_.load() != INVALID_HANDLE_VALUE; }
  bool GetSettings(LineSettings& out) override;
  bool ApplySettings(const LineSettings& settings) override;
  bool Purge() override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  size_t Write(const uint8_t* data, size_t count, int timeoutMs) override;
  long BytesWaiting() override;
  long Read(uint8_t* data, size_t max) override;
  WaitResult WaitForInput(int timeoutMs) override;
  void CancelWait() override;
  bool IsGone() override;
  bool Close() override;

  const OsError& LastError() const override;
  OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }

  // Time-outs while the port is open. The read time-outs bound the one-byte
  // wait read: it ends on the first byte or, idle, after kWaitSliceMs, when it
  // is simply made again (a few calls a second, no spinning).
  static constexpr DWORD kWaitSliceMs = 250;

 private:
  bool Fail(const char* what, DWORD code);
  bool Fail(const char* what, DWORD code, const char* message);
  bool FailOpen(const char* what, DWORD code, OpenFailure failure);
  HANDLE Handle();  // the open handle, or INVALID_HANDLE_VALUE with LastError set
  bool ModemLine(DWORD function, const char* what);
  // Takes the result of a finished wait read (the held byte). With block,
  // waits for a pending one; returns false when the read failed with a final error.
  bool CollectWaitRead(HANDLE h, bool block, DWORD& error);
  void CancelWaitRead(HANDLE h);
  void DropHeldIfPurged();
  // Waits up to timeoutMs for the write in flight; false if it did not finish
  // in time (it is then cancelled) or failed.
  bool FinishWrite(HANDLE h, DWORD timeoutMs);

  std::atomic<HANDLE> comm_{INVALID_HANDLE_VALUE};
  bool timerPeriodSet_ = false;

  // Reader side, guarded by readerMutex_.
  std::mutex readerMutex_;
  HANDLE stopEvent_ = nullptr;  // manual reset; CancelWait sets it
  std::atomic<bool> cancelPending_{false};
  std::atomic<bool> discardHeld_{false};  // set by Purge on the user thread
  OVERLAPPED waitOv_{};
  bool waitPending_ = false;
  uint8_t waitByte_ = 0;
  bool haveHeld_ = false;
  uint8_t heldByte_ = 0;
  OVERLAPPED readOv_{};

  // Writer side, guarded by writeMutex_.
  std::mutex writeMutex_;
  OVERLAPPED writeOv_{};
  bool writePending_ = false;
  std::vector<uint8_t> writeBuf_;

  OpenFailure lastOpenFailure_ = OpenFailure::kNone;
  mutable std::mutex errorMutex_;  // guards path_ and error_
  std::string path_;
  OsError error_;
};

}  // namespace t42rm
