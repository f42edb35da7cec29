// The Windows calls the serial device makes, behind one interface so that a
// test can stand in for a driver: one that keeps settings another program left,
// refuses requests, or ends I/O with the codes real adapters use when they are
// unplugged. Each call behaves as the Windows function of the same name: it
// returns what that returns and leaves its error in GetLastError.
#pragma once

#include <windows.h>

namespace t42rm {

class Win32CommApi {
 public:
  virtual ~Win32CommApi() = default;
  virtual HANDLE OpenDevice(const wchar_t* name) = 0;  // CreateFileW, exclusive, overlapped
  virtual BOOL GetState(HANDLE h, DCB* dcb) = 0;
  virtual BOOL SetState(HANDLE h, DCB* dcb) = 0;
  virtual BOOL SetMask(HANDLE h, DWORD mask) = 0;
  virtual BOOL SetQueues(HANDLE h, DWORD in, DWORD out) = 0;
  virtual BOOL PurgeQueues(HANDLE h, DWORD flags) = 0;
  virtual BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
  virtual BOOL Escape(HANDLE h, DWORD function) = 0;
  virtual BOOL Read(HANDLE h, void* data, DWORD count, OVERLAPPED* ov) = 0;
  virtual BOOL Write(HANDLE h, const void* data, DWORD count, OVERLAPPED* ov) = 0;
  virtual BOOL Result(HANDLE h, OVERLAPPED* ov, DWORD* done, BOOL wait) = 0;
  virtual BOOL Cancel(HANDLE h, OVERLAPPED* ov) = 0;  // CancelIoEx
  virtual BOOL CloseDevice(HANDLE h) = 0;
};

// The real calls. Shared; holds no state.
Win32CommApi& SystemCommApi();

}  // namespace t42rm
