/*
 * An in-memory serial device for tests. Several FakeSerialDevice objects can share one Shared
 * state, and the holder pointer records which one has it open. The test pushes input, hangs the
 * line up and reads back the writes through Shared, while the code under test reads, writes and
 * waits through a device on a condition variable. Fault flags in Shared make calls fail with
 * errno-style values kept in error_. Shared fields are touched under its mutex, and changes that
 * can end a wait are followed by notify_all after the lock is released.
 */
#include "tests/support/fake_serial_device.h"

#include <algorithm>
#include <chrono>

namespace t42rm::testing {
namespace {

// The errno numbers a descriptor would report.
constexpr int kEnoent = 2;
// Only the numbers are used; nothing is read from errno.
constexpr int kEio = 5;
constexpr int kEbadf = 9;
constexpr int kEinval = 22;

}  // namespace

// The lock is released before notify_all, so woken waiters need not block on the mutex.
void FakeSerialDevice::Shared::Push(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard lock(mutex);
    input.insert(input.end(), bytes.begin(), bytes.end());
  }
  cv.notify_all();
}

void FakeSerialDevice::Shared::HangUp() {
  {
    std::lock_guard lock(mutex);
    hungUp = true;
  }
  cv.notify_all();
}

std::vector<std::vector<uint8_t>> FakeSerialDevice::Shared::TakeWrites() {
  std::lock_guard lock(mutex);
  // The list is cleared after the move because a moved-from vector's contents are unspecified. A
  // later call returns only newer writes.
  auto out = std::move(writes);
  writes.clear();
  return out;
}

// Joins all recorded writes into one buffer without clearing them.
std::vector<uint8_t> FakeSerialDevice::Shared::AllWritten() {
  std::lock_guard lock(mutex);
  std::vector<uint8_t> all;
  for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

FakeSerialDevice::FakeSerialDevice() : shared_(std::make_shared<Shared>()) {}
// Lets a second device share the same state, for example to reopen the line from a new object.
FakeSerialDevice::FakeSerialDevice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
// Closing on destruction frees the shared state for the next opener.
FakeSerialDevice::~FakeSerialDevice() { Close(); }

// Callers must hold the mutex. Fails with EBADF naming the operation when this object is not the
// open holder.
bool FakeSerialDevice::Held(const char* op) {
  if (shared_->open && shared_->holder == this) return true;
  error_ = {std::string(op) + " on closed device", kEbadf, "Bad file descriptor"};
  return false;
}

bool FakeSerialDevice::Open(const std::string& path) {
  std::function<void()> onOpen;
  {
    std::lock_guard lock(shared_->mutex);
    // The hook is copied under the lock and called without it, so it can call Shared methods such
    // as Push that take the mutex.
    onOpen = shared_->onOpen;
  }
  if (onOpen) onOpen();
  std::lock_guard lock(shared_->mutex);
  if (shared_->failOpen != OpenFailure::kNone || shared_->open) {
    // An injected failure wins. Otherwise the line is already open, by this object or another, and
    // the failure is kBusy.
    openFailure_ = shared_->failOpen != OpenFailure::kNone ? shared_->failOpen : OpenFailure::kBusy;
    error_ = {"open " + path, kEnoent, "refused by the fake"};
    return false;
  }
  shared_->open = true;
  shared_->holder = this;
  shared_->hungUp = false;
  shared_->openedPath = path;
  cancel_ = false;  // a stop request of the closed session
  ++shared_->opens;
  openFailure_ = OpenFailure::kNone;
  error_ = {};
  return true;
}

bool FakeSerialDevice::IsOpen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open && shared_->holder == this;
}

OpenFailure FakeSerialDevice::LastOpenFailure() const {
  std::lock_guard lock(shared_->mutex);
  return openFailure_;
}

bool FakeSerialDevice::GetSettings(LineSettings& out) {
  std::lock_guard lock(shared_->mutex);
  if (!Held("tcgetattr")) return false;
  out = shared_->settings;
  return true;
}

bool FakeSerialDevice::ApplySettings(const LineSettings& settings) {
  std::lock_guard lock(shared_->mutex);
  if (!Held("tcsetattr")) return false;
  if (shared_->failApply) {
    error_ = {"tcsetattr", kEinval, "Invalid argument"};
    return false;
  }
  shared_->settings = settings;
  return true;
}

// Both drop queued input; only the full purge counts an output purge.
bool FakeSerialDevice::Purge() { return PurgeQueues(true); }
bool FakeSerialDevice::PurgeInput() { return PurgeQueues(false); }

bool FakeSerialDevice::PurgeQueues(bool output) {
  std::lock_guard lock(shared_->mutex);
  if (!Held("tcflush")) return false;
  // A hung-up line fails with EIO before refusePurge is checked.
  if (shared_->hungUp) {
    error_ = {"tcflush", kEio, "Input/output error"};
    return false;
  }
  if (shared_->refusePurge) {
    error_ = {"tcflush", kEinval, "refused by the fake"};
    return false;
  }
  shared_->input.clear();
  if (output) ++shared_->outputPurges;
  return true;
}

bool FakeSerialDevice::DrainOutput(int /*timeoutMs*/) {
  std::lock_guard lock(shared_->mutex);
  // Counted on every call, even when not held. The timeout is ignored.
  ++shared_->drains;
  return Held("tcdrain") && !shared_->hungUp && !shared_->stuckOutput;
}

bool FakeSerialDevice::SetRts(bool on) {
  std::lock_guard lock(shared_->mutex);
  if (!Held("set RTS")) return false;
  shared_->rts = on;
  return true;
}

bool FakeSerialDevice::SetDtr(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!Held("set DTR")) return false;
    // With hangUpOnDtr any DTR change hangs the line up and fails with EIO.
    if (shared_->hangUpOnDtr) shared_->hungUp = true;
    if (shared_->hungUp) {
      error_ = {"set DTR", kEio, "Input/output error"};
    } else if (shared_->refuseDtr) {
      error_ = {"set DTR", kEinval, "refused by the fake"};
    } else {
      shared_->dtr = on;
      return true;
    }
  }
  // Reached only on failure, so waiters see a hang-up this call may just have set.
  shared_->cv.notify_all();
  return false;
}

size_t FakeSerialDevice::Write(const uint8_t* data, size_t count, int /*timeoutMs*/) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!Held("write")) return 0;
    if (shared_->hungUp) {
      error_ = {"write", kEio, "Input/output error"};
      return 0;
    }
    shared_->writes.emplace_back(data, data + count);
    // writeCount is counted from 1. With hangUpAtWrite 3, the third write still returns its count
    // and then the line hangs up, and the fourth fails with EIO.
    if (++shared_->writeCount != shared_->hangUpAtWrite) return count;
    shared_->hungUp = true;
  }
  shared_->cv.notify_all();
  return count;
}

long FakeSerialDevice::BytesWaiting() {
  std::lock_guard lock(shared_->mutex);
  // Counted before the held check, so calls on a closed device count too.
  ++shared_->waitingCalls;
  if (!Held("FIONREAD")) return -1;
  // Input queued before the hang-up stays readable; EIO comes only once it is empty.
  if (shared_->hungUp && shared_->input.empty()) {
    error_ = {"FIONREAD", kEio, "Input/output error"};
    return -1;
  }
  return static_cast<long>(shared_->input.size());
}

long FakeSerialDevice::Read(uint8_t* data, size_t max) {
  std::lock_guard lock(shared_->mutex);
  if (!Held("read")) return -1;
  if (shared_->hungUp && shared_->input.empty()) {
    error_ = {"read", kEio, "Input/output error"};
    return -1;
  }
  // A short read returns what is queued: max 10 with 4 bytes queued returns 4. An empty queue
  // returns 0.
  const size_t n = std::min(max, shared_->input.size());
  std::copy_n(shared_->input.begin(), n, data);
  shared_->input.erase(shared_->input.begin(), shared_->input.begin() + static_cast<long>(n));
  return static_cast<long>(n);
}

WaitResult FakeSerialDevice::WaitForInput(int timeoutMs) {
  std::unique_lock lock(shared_->mutex);
  auto ready = [&] {
    // Also true once this object no longer holds the line, so a Close on another thread ends the
    // wait.
    return cancel_ || !shared_->input.empty() || shared_->hungUp || !Held("wait");
  };
  // A negative timeout waits with no limit.
  if (timeoutMs < 0) {
    shared_->cv.wait(lock, ready);
  } else if (!shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return WaitResult::kTimeout;
  }
  // A cancel goes first: input stays queued for the next wait.
  if (cancel_) {
    cancel_ = false;
    return WaitResult::kCancelled;
  }
  // After the wait, losing the line wins over input, and input wins over a hang-up.
  if (!Held("wait")) return WaitResult::kError;
  if (!shared_->input.empty()) return WaitResult::kReady;
  error_ = {"poll", 0, "device hung up"};
  return WaitResult::kHangUp;
}

void FakeSerialDevice::CancelWait() {
  {
    std::lock_guard lock(shared_->mutex);
    cancel_ = true;
  }
  shared_->cv.notify_all();
}

bool FakeSerialDevice::IsGone() {
  std::lock_guard lock(shared_->mutex);
  return shared_->open && shared_->holder == this && shared_->hungUp;
}

bool FakeSerialDevice::Close() {
  {
    std::lock_guard lock(shared_->mutex);
    // Closing without holding the line is a no-op that leaves another holder's state alone.
    if (shared_->holder != this) return true;  // nothing left to close
    shared_->open = false;
    shared_->holder = nullptr;
    cancel_ = true;  // wakes a wait in progress; the next one after returns kCancelled once
  }
  shared_->cv.notify_all();
  return true;
}

}  // namespace t42rm::testing
