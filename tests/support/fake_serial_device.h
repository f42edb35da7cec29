// In-memory serial device for unit tests: records every write as one chunk
// (so "one write per frame" can be asserted), serves queued input, and can be
// told to fail opens or to hang up. Thread-safe like a real device, and held
// to the same contract (tests/support/serial_device_contract.h): Shared is the
// port, which one device at a time holds; a closed device refuses every
// request, and Close wakes a wait in progress as a stop request.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace t42rm::testing {

class FakeSerialDevice final : public SerialDevice {
 public:
  struct Shared;  // state shared with the test after ownership moved to the port

  FakeSerialDevice();
  explicit FakeSerialDevice(std::shared_ptr<Shared> shared);
  ~FakeSerialDevice() override;

  std::shared_ptr<Shared> state() const { return shared_; }

  bool Open(const std::string& path) override;
  bool IsOpen() const override;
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
  const OsError& LastError() const override { return error_; }
  OpenFailure LastOpenFailure() const override;

 private:
  bool PurgeQueues(bool output);
  // With the mutex held: whether this device holds the port; if not, the
  // error a request on a closed device leaves.
  bool Held(const char* op);
  std::shared_ptr<Shared> shared_;
  OsError error_;
  OpenFailure openFailure_ = OpenFailure::kNone;
  bool cancel_ = false;  // a stop request of this device's; under the mutex
};

struct FakeSerialDevice::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;  // held by a device (holder)
  const FakeSerialDevice* holder = nullptr;
  std::string openedPath;
  int opens = 0;
  int waitingCalls = 0;  // BytesWaiting calls: a spinning reader shows here
  OpenFailure failOpen = OpenFailure::kNone;  // set to make Open fail
  bool failApply = false;
  bool refuseDtr = false;    // SetDtr fails (the device is still there)
  bool refusePurge = false;  // Purge fails (the device is still there)
  bool hangUpOnDtr = false;  // the device vanishes as DTR is changed
  // Runs as Open begins, outside the lock: what happens meanwhile elsewhere.
  std::function<void()> onOpen;
  bool hungUp = false;       // gone: waits report a hang-up, requests and writes fail; a new Open clears it
  int writeCount = 0;        // Write calls that took their bytes, since the fake was made
  int hangUpAtWrite = -1;    // the device vanishes right after the write that makes writeCount this
  bool stuckOutput = false;  // written bytes never leave: DrainOutput runs out of time
  int drains = 0;            // DrainOutput calls
  int outputPurges = 0;      // purges that discarded the output queue too
  bool rts = false;
  bool dtr = true;
  LineSettings settings;
  std::vector<std::vector<uint8_t>> writes;  // one entry per Write call
  std::deque<uint8_t> input;

  // Test side (any thread).
  void Push(const std::vector<uint8_t>& bytes);
  void HangUp();
  std::vector<std::vector<uint8_t>> TakeWrites();
  std::vector<uint8_t> AllWritten();
};

}  // namespace t42rm::testing
