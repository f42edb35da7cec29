// A stand-in for a Windows serial driver, in front of the real one (a COM port
// of the Wine prefix). It keeps a DCB across opens as real drivers do, so a
// test can leave it in any state another program might, and it can end the
// device's I/O with the codes real adapters use once unplugged, or answer a
// cancel late or never. Calls it is not told to change go to the real port.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/win32/win32_comm_api.h"

namespace t42rm {

class FakeCommDriver final : public Win32CommApi {
 public:
  // How a request of the device ends.
  enum class Cancel { kAtOnce, kLate, kNever };

  // The fields a driver keeps across opens; GetState reports them, SetState
  // stores them (all but those the driver is told to ignore).
  DCB kept{};
  bool ignoreDsrSensitivity = false;

  // While this says so, CreateFile fails with ERROR_ACCESS_DENIED, as Windows
  // answers the open of a port another handle holds (Wine opens it twice).
  std::function<bool()> portHeld;
  DWORD setupCommError = 0;   // SetupComm fails with this
  DWORD setRtsError = 0;      // EscapeCommFunction(SETRTS) fails with this
  DWORD waitError = 0;        // the one-byte wait read ends with this (after pending)
  DWORD waitStartError = 0;   // ... or is refused with this when made
  DWORD readError = 0;        // a read of queued bytes ends with this
  DWORD writeError = 0;       // a write is refused with this
  DWORD probeError = 0;       // GetCommState fails with this once waits end early
  bool waitsEndEarly = false; // the wait read ends at once with no byte
  bool holdWaits = false;     // the wait read stays pending until cancelled
  Cancel cancel = Cancel::kAtOnce;
  int lateMs = 300;
  std::atomic<int> cancels{0};

  FakeCommDriver() {
    kept.DCBlength = sizeof kept;
    kept.fDtrControl = DTR_CONTROL_ENABLE;
    kept.fRtsControl = RTS_CONTROL_ENABLE;
    kept.fBinary = 1;
    kept.fTXContinueOnXoff = 1;
    kept.XonChar = 0x11;
    kept.XoffChar = 0x13;
  }
  ~FakeCommDriver() override {
    for (auto& t : threads_) t.join();
  }

  HANDLE OpenDevice(const wchar_t* name) override {
    if (portHeld && portHeld()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return real_.OpenDevice(name);
  }
  BOOL GetState(HANDLE h, DCB* dcb) override {
    if (!real_.GetState(h, dcb)) return FALSE;
    if (probeError && earlyEnds_ > 0) return SetLastError(probeError), FALSE;
    Overlay(kept, *dcb);
    return TRUE;
  }
  BOOL SetState(HANDLE h, DCB* dcb) override {
    if (dcb->XonChar == dcb->XoffChar) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    DCB forReal = *dcb;
    const DWORD dsr = kept.fDsrSensitivity;
    Overlay(*dcb, kept);
    if (ignoreDsrSensitivity) kept.fDsrSensitivity = dsr;
    return real_.SetState(h, &forReal);
  }
  BOOL SetMask(HANDLE h, DWORD mask) override { return real_.SetMask(h, mask); }
  BOOL SetQueues(HANDLE h, DWORD in, DWORD out) override {
    if (setupCommError) return SetLastError(setupCommError), FALSE;
    return real_.SetQueues(h, in, out);
  }
  BOOL PurgeQueues(HANDLE h, DWORD flags) override { return real_.PurgeQueues(h, flags); }
  BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t) override { return real_.SetTimeouts(h, t); }
  BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) override {
    return real_.ClearError(h, errors, stat);
  }
  BOOL Escape(HANDLE h, DWORD function) override {
    if (function == SETRTS && setRtsError) return SetLastError(setRtsError), FALSE;
    // A driver in DTR handshake refuses to have DTR set by hand.
    if ((function == CLRDTR || function == SETDTR) && kept.fDtrControl == DTR_CONTROL_HANDSHAKE)
      return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return real_.Escape(h, function);
  }
  BOOL Read(HANDLE h, void* data, DWORD count, OVERLAPPED* ov) override {
    const bool waitRead = count == 1;
    if (waitRead && waitStartError) return SetLastError(waitStartError), FALSE;
    if (waitRead && waitError) return Pending(ov, waitError, 0);
    if (waitRead && waitsEndEarly) {
      ++earlyEnds_;
      return Pending(ov, ERROR_SUCCESS, 0);
    }
    if (waitRead && holdWaits) return Pending(ov, ERROR_SUCCESS, -1);
    if (!waitRead && readError) return Pending(ov, readError, 0);
    return real_.Read(h, data, count, ov);
  }
  BOOL Write(HANDLE h, const void* data, DWORD count, OVERLAPPED* ov) override {
    if (writeError) return SetLastError(writeError), FALSE;
    return real_.Write(h, data, count, ov);
  }
  BOOL Result(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) override {
    std::unique_lock lock(mutex_);
    const auto it = fake_.find(ov);
    if (it == fake_.end()) {
      lock.unlock();
      return real_.Result(h, ov, done, wait);
    }
    *done = 0;
    if (WaitForSingleObject(ov->hEvent, wait ? INFINITE : 0) != WAIT_OBJECT_0)
      return SetLastError(ERROR_IO_INCOMPLETE), FALSE;
    const DWORD code = it->second;
    fake_.erase(it);
    if (code != ERROR_SUCCESS) return SetLastError(code), FALSE;
    return TRUE;
  }
  BOOL Cancel(HANDLE h, OVERLAPPED* ov) override {
    ++cancels;
    {
      std::lock_guard lock(mutex_);
      const auto it = fake_.find(ov);
      if (it != fake_.end()) {
        if (WaitForSingleObject(ov->hEvent, 0) == WAIT_OBJECT_0) return TRUE;  // already ended
        it->second = ERROR_OPERATION_ABORTED;
        if (cancel == Cancel::kAtOnce) SetEvent(ov->hEvent);
        if (cancel == Cancel::kLate) Later(ov->hEvent, lateMs);
        return TRUE;
      }
    }
    return real_.Cancel(h, ov);
  }
  BOOL CloseDevice(HANDLE h) override { return real_.CloseDevice(h); }

 private:
  static void Overlay(const DCB& from, DCB& to) {
    to.fBinary = from.fBinary;
    to.fParity = from.fParity;
    to.fOutxCtsFlow = from.fOutxCtsFlow;
    to.fOutxDsrFlow = from.fOutxDsrFlow;
    to.fDtrControl = from.fDtrControl;
    to.fDsrSensitivity = from.fDsrSensitivity;
    to.fTXContinueOnXoff = from.fTXContinueOnXoff;
    to.fOutX = from.fOutX;
    to.fInX = from.fInX;
    to.fErrorChar = from.fErrorChar;
    to.fNull = from.fNull;
    to.fRtsControl = from.fRtsControl;
    to.fAbortOnError = from.fAbortOnError;
    to.XonChar = from.XonChar;
    to.XoffChar = from.XoffChar;
    to.ErrorChar = from.ErrorChar;
  }
  // A request the fake answers itself: ends with code after delayMs (0: at
  // once; negative: only when cancelled).
  BOOL Pending(OVERLAPPED* ov, DWORD code, int delayMs) {
    std::lock_guard lock(mutex_);
    fake_[ov] = code;
    if (delayMs == 0) SetEvent(ov->hEvent);
    if (delayMs > 0) Later(ov->hEvent, delayMs);
    return SetLastError(ERROR_IO_PENDING), FALSE;
  }
  void Later(HANDLE event, int ms) {
    threads_.emplace_back([event, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      SetEvent(event);
    });
  }

  Win32CommApi& real_ = SystemCommApi();
  std::mutex mutex_;
  std::map<OVERLAPPED*, DWORD> fake_;
  std::vector<std::thread> threads_;
  std::atomic<int> earlyEnds_{0};
};

}  // namespace t42rm
