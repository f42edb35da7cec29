/*
 * Hands each Win32CommApi call straight to the Windows function it stands for, adding nothing, so
 * the serial device code runs on the real driver while a test can supply its own implementation.
 * SystemCommApi returns one function-local static instance, made on first use.
 */
#include "platform/win32/win32_comm_api.h"

namespace t42rm {
namespace {

class SystemComm final : public Win32CommApi {
 public:
  HANDLE OpenDevice(const wchar_t* name) override {
    // Share mode 0 makes the open exclusive, and FILE_FLAG_OVERLAPPED means every Read and Write
    // on this handle needs an OVERLAPPED.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }
  BOOL GetState(HANDLE h, DCB* dcb) override { return GetCommState(h, dcb); }
  BOOL SetState(HANDLE h, DCB* dcb) override { return SetCommState(h, dcb); }
  BOOL SetMask(HANDLE h, DWORD mask) override { return SetCommMask(h, mask); }
  BOOL SetQueues(HANDLE h, DWORD in, DWORD out) override { return SetupComm(h, in, out); }
  BOOL PurgeQueues(HANDLE h, DWORD flags) override { return PurgeComm(h, flags); }
  BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t) override { return SetCommTimeouts(h, t); }
  BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) override {
    return ClearCommError(h, errors, stat);
  }
  BOOL Escape(HANDLE h, DWORD function) override { return EscapeCommFunction(h, function); }
  BOOL Read(HANDLE h, void* data, DWORD count, OVERLAPPED* ov) override {
    // No byte count is taken here: with an overlapped handle it comes from Result when the request
    // ends.
    return ReadFile(h, data, count, nullptr, ov);
  }
  BOOL Write(HANDLE h, const void* data, DWORD count, OVERLAPPED* ov) override {
    return WriteFile(h, data, count, nullptr, ov);
  }
  BOOL Result(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) override {
    return GetOverlappedResult(h, ov, done, wait);
  }
  BOOL Cancel(HANDLE h, OVERLAPPED* ov) override { return CancelIoEx(h, ov); }
  BOOL CloseDevice(HANDLE h) override { return CloseHandle(h); }
};

}  // namespace

Win32CommApi& SystemCommApi() {
  static SystemComm api;
  return api;
}

}  // namespace t42rm
