/*
 * Joins two SerialDevice ends through one shared Cable, guarded by a single mutex and condition
 * variable. A write appends to the peer's rx queue and notifies; a read drains this end's own
 * queue. Waits wake on input, cancel, close or peer hang-up. The peer counts as hung up only once
 * it has been open and is closed again.
 */
#include "serial/null_modem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace t42rm {
namespace {

constexpr int kEbadf = 9;  // the errno numbers a descriptor would report
constexpr int kEio = 5;

// Held by both ends through shared_ptr, so it outlives whichever end is destroyed first; every
// access to ends takes mutex.
struct Cable {
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  struct End {
    bool open = false;
    bool everOpen = false;  // a close after an open is a hang-up for the peer
    // Set by CancelWait and Close, consumed by the next WaitForInput.
    bool cancel = false;
    std::deque<uint8_t> rx;
    LineSettings settings;
  } ends[2];
};

class NullModemEnd final : public SerialDevice {
 public:
  NullModemEnd(std::shared_ptr<Cable> cable, int side) : cable_(std::move(cable)), side_(side) {}
  ~NullModemEnd() override { Close(); }

  bool Open(const std::string& path) override {
    std::lock_guard lock(cable_->mutex);
    if (Me().open) return Fail(OpenFailure::kBusy, "open " + path, kEio, "device already open");
    // Resetting the whole end drops the cancel that Close left set, any queued bytes and earlier
    // settings; everOpen is set so a later Close reads as a hang-up to the peer.
    Me() = {};
    Me().open = Me().everOpen = true;
    openFailure_ = OpenFailure::kNone;
    error_ = {};
    return true;
  }
  bool IsOpen() const override {
    std::lock_guard lock(cable_->mutex);
    return Me().open;
  }
  bool GetSettings(LineSettings& out) override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("get settings");
    out = Me().settings;
    return true;
  }
  bool ApplySettings(const LineSettings& settings) override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("set settings");
    Me().settings = settings;
    return true;
  }
  bool Purge() override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("purge");
    Me().rx.clear();
    return true;
  }
  // A write lands in the peer's queue at once: nothing is ever left to send,
  // so both purges discard only what this end has received.
  bool PurgeInput() override { return Purge(); }
  // IsOpen releases the mutex before ClosedLocked takes it again, because Fail must run with it
  // held.
  bool DrainOutput(int /*timeoutMs*/) override { return IsOpen() || ClosedLocked("drain"); }
  bool SetRts(bool) override { return IsOpen() || ClosedLocked("set RTS"); }
  bool SetDtr(bool) override { return IsOpen() || ClosedLocked("set DTR"); }

  size_t Write(const uint8_t* data, size_t count, int /*timeoutMs*/) override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("write"), 0;
    // A peer that was never opened is not hung up: bytes queue in its rx, and its Open discards
    // them.
    if (PeerHungUp()) return Fail(OpenFailure::kNone, "write", kEio, "device hung up"), 0;
    Peer().rx.insert(Peer().rx.end(), data, data + count);
    cable_->changed.notify_all();
    return count;
  }
  long BytesWaiting() override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("bytes waiting"), -1;
    return static_cast<long>(Me().rx.size());
  }
  long Read(uint8_t* data, size_t max) override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return Closed("read"), -1;
    std::deque<uint8_t>& rx = Me().rx;
    // Bytes already received stay readable after a hang-up; only an empty queue fails. Without a
    // hang-up, an empty queue returns 0.
    if (rx.empty() && PeerHungUp()) return Fail(OpenFailure::kNone, "read", kEio, "device hung up"), -1;
    // With max 4 and 10 bytes queued, 4 are copied and 6 stay for the next read.
    const size_t n = std::min(max, rx.size());
    std::copy_n(rx.begin(), n, data);
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
  }
  WaitResult WaitForInput(int timeoutMs) override {
    std::unique_lock lock(cable_->mutex);
    // The predicate is rechecked after every wake-up, so a spurious wake-up or a notify meant for
    // the other end does not end the wait.
    auto settled = [this] { return Me().cancel || !Me().open || !Me().rx.empty() || PeerHungUp(); };
    if (timeoutMs < 0) {
      cable_->changed.wait(lock, settled);
    } else if (!cable_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), settled)) {
      return WaitResult::kTimeout;
    }
    // A cancel goes first: input stays queued for the next wait.
    if (Me().cancel) {
      Me().cancel = false;
      return WaitResult::kCancelled;
    }
    // Checked in order: closed, then data, then hang-up, which is the only case left once the
    // predicate held.
    if (!Me().open) return Closed("wait"), WaitResult::kError;
    if (!Me().rx.empty()) return WaitResult::kReady;
    Fail(OpenFailure::kNone, "wait", kEio, "device hung up");
    return WaitResult::kHangUp;
  }
  bool IsGone() override {
    std::lock_guard lock(cable_->mutex);
    // A closed end reports false here, even when the peer has hung up.
    return Me().open && PeerHungUp();
  }
  void CancelWait() override {
    std::lock_guard lock(cable_->mutex);
    Me().cancel = true;
    cable_->changed.notify_all();
  }
  bool Close() override {
    std::lock_guard lock(cable_->mutex);
    if (!Me().open) return true;
    Me().open = false;
    Me().rx.clear();
    Me().cancel = true;  // wakes a wait in progress; the next one after returns kCancelled once
    cable_->changed.notify_all();
    return true;
  }

  const OsError& LastError() const override {
    // A per-thread copy is returned, so the reference stays valid after the lock is released while
    // the other thread updates error_.
    thread_local OsError view;
    std::lock_guard lock(cable_->mutex);
    view = error_;
    return view;
  }
  OpenFailure LastOpenFailure() const override {
    std::lock_guard lock(cable_->mutex);
    return openFailure_;
  }

 private:
  Cable::End& Me() const { return cable_->ends[side_]; }
  Cable::End& Peer() const { return cable_->ends[1 - side_]; }
  bool PeerHungUp() const { return Peer().everOpen && !Peer().open; }
  // With the cable's mutex held.
  bool Fail(OpenFailure failure, const std::string& what, int code, const char* message) {
    // A failure of kNone leaves the recorded open failure as it was.
    if (failure != OpenFailure::kNone) openFailure_ = failure;
    error_ = {what + " " + cable_->name, code, message};
    return false;
  }
  bool Closed(const char* what) {
    return Fail(OpenFailure::kNone, std::string("use of closed device (") + what + ")", kEbadf,
                "device not open");
  }
  bool ClosedLocked(const char* what) {
    std::lock_guard lock(cable_->mutex);
    return Closed(what);
  }

  std::shared_ptr<Cable> cable_;
  const int side_;
  OsError error_;
  OpenFailure openFailure_ = OpenFailure::kNone;
};

}  // namespace

NullModemPair MakeNullModemPair(const std::string& name) {
  auto cable = std::make_shared<Cable>();
  cable->name = name;
  // Marking the device end as ever open means its Close, including from its destructor, shows as a
  // hang-up to the client end.
  cable->ends[0].open = cable->ends[0].everOpen = true;
  NullModemPair pair;
  pair.device = std::make_unique<NullModemEnd>(cable, 0);
  pair.client = std::make_unique<NullModemEnd>(cable, 1);
  return pair;
}

}  // namespace t42rm
