/*
 * Plays the device end of an upgrade conversation on a serial line, in order to test a client.
 * DeviceSimulator::Run creates a fresh Session. The Session uses LineReader to collect what the
 * client sends and FrameWriter to send device frames, with the faults the options ask for.
 * Converse goes through power-on, the start frame, optional queries, block streaming and the image
 * CRC, and stops at the first failure. Judge then turns the recorded violations, the CRC
 * comparison and any fault that never took effect into the SimResult. Cancellation is an atomic
 * flag that every wait slice and every send checks.
 */
#include "sim/device_simulator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "common/base_global.h"
#include "common/byte_order.h"
#include "sim/device_protocol.h"

namespace t42rm::sim {
namespace {

// Waits are cut into slices so that a Cancel() that comes just before a wait
// begins (and so misses its CancelWait) is still seen soon.
constexpr int kWaitSliceMs = 100;
// The most one Pull reads. A larger arrival is taken over several pulls.
constexpr size_t kReadChunk = 4096;

// kTimeout only means a caller's deadline ran out. A wait slice that ends with nothing read is
// reported as kOk.
enum class Got { kOk, kTimeout, kHangUp, kCancelled, kError };

// snprintf cuts output longer than the 512-byte buffer.
std::string Printf(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// For example, 1500 gives "1.5 s".
std::string Seconds(int ms) { return Printf("%g s", ms / 1000.0); }

std::string Hex32(uint32_t v) { return Printf("%08x", v); }

// The bytes the client has sent and the device has not consumed yet.
class LineReader {
 public:
  // Stores references to the cancel flag and the first-byte callback, so both must outlive the
  // reader. The Session gets them from the simulator's own members.
  LineReader(SerialDevice& line, Clock& clock, const std::atomic<bool>& cancelled,
             const std::function<void()>& onFirstByte)
      : line_(line), clock_(clock), cancelled_(cancelled), onFirstByte_(onFirstByte) {}

  size_t Held() const { return buf_.size(); }
  const std::string& error() const { return error_; }

  // Waits until n bytes are held; gives up after silenceMs without a new byte.
  Got Fill(size_t n, int silenceMs) {
    // The deadline is a silence deadline. It is pushed forward each time a wait brings new bytes,
    // so a client that sends slowly but steadily never times out. With silenceMs 1000 and a byte
    // every 900 ms, Fill keeps waiting. A negative silenceMs waits forever.
    auto deadline = clock_.Now() + std::chrono::milliseconds(silenceMs);
    while (Held() < n) {
      const size_t before = Held();
      if (Got g = WaitOnce(silenceMs < 0 ? -1 : Remaining(deadline)); g != Got::kOk) return g;
      if (Held() > before) deadline = clock_.Now() + std::chrono::milliseconds(silenceMs);
    }
    return Got::kOk;
  }

  // Watches the line for ms (negative: until cancelled or hung up), keeping
  // whatever arrives. kOk once the time has passed.
  Got Watch(int ms) {
    // The time running out is the expected end here, so kTimeout becomes kOk. A cancel, hang-up or
    // error is passed through. With ms negative the loop ends only on one of those.
    const auto deadline = clock_.Now() + std::chrono::milliseconds(ms);
    for (;;) {
      const Got g = WaitOnce(ms < 0 ? -1 : Remaining(deadline));
      if (g == Got::kTimeout) return Got::kOk;
      if (g != Got::kOk) return g;
    }
  }

  // Takes in what is already waiting, without blocking.
  void Poll() {
    // Checks BytesWaiting first so that it never blocks. A negative count, meaning an error, is
    // skipped too.
    if (line_.BytesWaiting() > 0) Pull();
  }

  // n is clamped to what is held, so fewer bytes may come back than asked for.
  std::vector<uint8_t> Take(size_t n) {
    n = std::min(n, buf_.size());
    std::vector<uint8_t> out(buf_.begin(), buf_.begin() + static_cast<long>(n));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(n));
    return out;
  }
  std::vector<uint8_t> TakeAll() { return Take(buf_.size()); }

 private:
  // A passed deadline gives 0, and WaitOnce reports 0 as kTimeout.
  int Remaining(Clock::TimePoint deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
  }

  // One slice of waiting. kOk: woke up (bytes may have come); kTimeout: the
  // remaining time (>= 0) is used up.
  Got WaitOnce(int remainingMs) {
    // This check runs before each slice. Since a slice is at most kWaitSliceMs long, a Cancel
    // whose CancelWait came too early is still seen within one slice.
    if (cancelled_.load()) return Got::kCancelled;
    if (remainingMs == 0) return Got::kTimeout;
    const int slice = remainingMs < 0 ? kWaitSliceMs : std::min(remainingMs, kWaitSliceMs);
    switch (line_.WaitForInput(slice)) {
      case WaitResult::kReady:
        // Once a Pull has failed, pullFailed_ stays set, and every later ready wake-up is reported
        // as a hang-up.
        if (Pull() == 0) clock_.SleepMs(1);  // ready but nothing read: do not spin
        return pullFailed_ ? Got::kHangUp : Got::kOk;
      case WaitResult::kTimeout:
      case WaitResult::kCancelled:
        // The slice ended but the caller's deadline may not have. Fill and Watch compute the
        // remaining time again, and it reaches 0 on a later call.
        return cancelled_.load() ? Got::kCancelled : Got::kOk;
      case WaitResult::kHangUp:
        // Bytes the client wrote before closing may still be there.
        if (Pull() > 0) return Got::kOk;
        // An earlier message, for example from a failed Pull, is kept.
        if (error_.empty()) error_ = "the line hung up";
        return Got::kHangUp;
      case WaitResult::kError:
        error_ = line_.LastError().Describe();
        return Got::kError;
    }
    return Got::kError;
  }

  // A read error is turned into a return of 0, with pullFailed_ and error_ set. The first read
  // that brings bytes calls onFirstByte_, and it does so only once.
  long Pull() {
    std::array<uint8_t, kReadChunk> tmp;
    const long n = line_.Read(tmp.data(), tmp.size());
    if (n < 0) {
      pullFailed_ = true;
      error_ = line_.LastError().Describe();
      return 0;
    }
    if (n > 0) {
      buf_.insert(buf_.end(), tmp.begin(), tmp.begin() + n);
      if (!sawClient_) {
        sawClient_ = true;
        if (onFirstByte_) onFirstByte_();
      }
    }
    return n;
  }

  SerialDevice& line_;
  Clock& clock_;
  const std::atomic<bool>& cancelled_;
  const std::function<void()>& onFirstByte_;
  std::vector<uint8_t> buf_;
  std::string error_;
  bool pullFailed_ = false;
  bool sawClient_ = false;
};

// Matches only when both marks are right and all four words are exactly the ones given.
bool IsClientFrame(const ClientHeader& h, uint16_t code, uint16_t status, uint16_t w3,
                   uint16_t w4) {
  return h.marksOk && h.code == code && h.status == status && h.word3 == w3 && h.word4 == w4;
}

// One conversation with the client. r_ collects the result as it goes. Each step returns false
// after it has recorded why, so the steps can be chained with &&.
class Session {
 public:
  Session(SerialDevice& line, Clock& clock, const SimulatorOptions& options,
          const std::atomic<bool>& cancelled)
      : line_(line),
        o_(options),
        cancelled_(cancelled),
        reader_(line, clock, cancelled, options.onClientActive),
        writer_(line, clock, options.slowLineGapMs),
        repeatsLeft_(options.repeatBlocks) {}

  // Judge runs only when the whole conversation has finished. Otherwise the message left by the
  // failing step is the verdict. "stopped" is only a fallback for an empty message.
  SimResult Run() {
    if (Converse()) Judge();
    if (r_.message.empty()) r_.message = "stopped";
    return std::move(r_);
  }

 private:
  using Header = std::array<uint8_t, kHeaderSize>;

  void Progress(const std::string& line) const {
    if (o_.onProgress) o_.onProgress(line);
  }

  // Always returns false, so a step can end with return Fail(...).
  bool Fail(std::string message) {
    r_.ok = false;
    r_.message = std::move(message);
    Progress("stop: " + r_.message);
    return false;
  }
  // Records the violation without stopping the conversation. Judge fails the run on it later.
  void Note(std::string what, std::span<const uint8_t> bytes) {
    r_.violations.push_back({std::move(what), {bytes.begin(), bytes.end()}});
    Progress("violation: " + r_.violations.back().Describe());
  }
  // A violation after which the conversation cannot go on.
  bool Fatal(std::string what, std::span<const uint8_t> bytes) {
    Note(std::move(what), bytes);
    return Fail(r_.violations.back().Describe());
  }
  // Callers call this only with a result other than kOk. For example, kTimeout while waiting for
  // "start frame" with 5000 ms gives "no start frame within 5 s".
  bool Stop(Got g, const std::string& waitingFor, int timeoutMs) {
    switch (g) {
      case Got::kTimeout: return Fail("no " + waitingFor + " within " + Seconds(timeoutMs));
      case Got::kHangUp:
        return Fail("the line hung up (client closed) while waiting for " + waitingFor);
      case Got::kCancelled: return Fail("cancelled while waiting for " + waitingFor);
      case Got::kError: return Fail("line error while waiting for " + waitingFor + ": " + reader_.error());
      case Got::kOk: break;
    }
    return true;
  }

  // Only one step gets further than the previous one: each returns false after recording its
  // failure, which skips the rest.
  bool Converse() {
    if (o_.powerOnAfterMs >= 0 && !PowerOn()) return false;
    if (!ReadStart()) return false;
    if (o_.sendUpgradeQuery && !(Send(kCodeDevUpgradeQuery, "DevUpgradeQuery") && ExpectUpgrade()))
      return false;
    if (o_.sendBootStart && !(Send(kCodeDevBootStart, "DevBootStart") && ExpectBootStart()))
      return false;
    return Stream() && ReadImageCrc();
  }

  // Bytes the client sends while the device is "off" are thrown away. An announceCode of 0 means
  // the device announces nothing when it powers on.
  bool PowerOn() {
    Progress("powered off for " + Seconds(o_.powerOnAfterMs));
    if (const Got g = reader_.Watch(o_.powerOnAfterMs); g != Got::kOk)
      return Stop(g, "the power-on", o_.powerOnAfterMs);
    reader_.TakeAll();
    if (o_.announceCode == 0) return true;
    return Send(o_.announceCode,
                o_.announceCode == kCodeDevBootStart ? "DevBootStart" : "DevUpgradeQuery");
  }

  // The first header gets startTimeoutMs. The body that follows gets replyTimeoutMs.
  bool ReadStart() {
    if (Got g = reader_.Fill(kHeaderSize, o_.startTimeoutMs); g != Got::kOk)
      return Stop(g, "start frame", o_.startTimeoutMs);
    std::vector<uint8_t> frame = reader_.Take(kHeaderSize);
    const ClientHeader h = DecodeClientHeader(std::span<const uint8_t, kHeaderSize>(frame.data(), kHeaderSize));
    // Take the body too when the header announces one, so that a fault in
    // either part is reported with all 24 bytes.
    if (h.marksOk && h.word3 == kStartBodySize) {
      const Got g = reader_.Fill(kStartBodySize, o_.replyTimeoutMs);
      // Here a timeout is not yet a failure. The length check below then reports the short frame
      // together with the bytes that did come.
      if (g != Got::kOk && g != Got::kTimeout) return Stop(g, "the start frame's body", o_.replyTimeoutMs);
      const auto body = reader_.Take(kStartBodySize);
      frame.insert(frame.end(), body.begin(), body.end());
    }
    // The lookup happens now, but its result is used only after the marks check. The checks run in
    // a fixed order, and the first one that fails ends the conversation.
    const auto start = StartCodeForRequest(h.code);
    if (!h.marksOk) return Fatal("expected a start frame, marks are not FD C9 .. 8D C5", frame);
    if (!start) return Fatal(Printf("expected a start frame, code 0x%04x is none", h.code), frame);
    if (h.status != 1) return Fatal(Printf("start frame: word 2 is %u, expected 1", h.status), frame);
    if (h.word3 != kStartBodySize)
      return Fatal(Printf("start frame: length %u, expected %d", h.word3, kStartBodySize), frame);
    if (h.word4 != 0) return Fatal(Printf("start frame: word 4 is %u, expected 0", h.word4), frame);
    if (frame.size() < size_t{kHeaderSize + kStartBodySize})
      return Fatal("start frame: no 12-byte body within " + Seconds(o_.replyTimeoutMs), frame);
    const uint8_t* body = frame.data() + kHeaderSize;
    if (get_le16(body) != kBodyStartMark || get_le16(body + 8) != kBodyEndMark)
      return Fatal("start frame: body marks are not FE C5 .. 0D C9", frame);
    if (get_le16(body + 10) != 0) return Fatal("start frame: body bytes 10-11 are not zero", frame);
    // The image size is read little-endian from body bytes 4 to 7.
    const uint32_t size = get_le32(body + 4);
    if (size > static_cast<uint32_t>(kMaxImageSize))
      return Fatal(Printf("start frame: image size %u is above %d", size, kMaxImageSize), frame);

    r_.mode = start->mode;
    r_.imageSize = size;
    answer_ = start->answer;
    plan_ = PlanBlocks(r_.mode, size);
    Progress(Printf("start frame: %s mode, %u bytes, %u blocks from 0x%x", ModeName(r_.mode), size,
                    plan_.blockCount, plan_.firstOffset));
    // An expectedMode of 0 accepts any mode.
    if (o_.expectedMode != 0 && o_.expectedMode != r_.mode)
      return Fail(Printf("refused a start frame for %s mode: expected %s mode", ModeName(r_.mode),
                         ModeName(o_.expectedMode)));
    return true;
  }

  // Sends the conversation's next device frame with the faults set for it.
  bool Send(uint16_t code, const std::string& name, uint16_t status = 0) {
    if (cancelled_.load()) return Fail("cancelled");
    const int n = ++frameNo_;
    reader_.Poll();
    if (reader_.Held() > 0) Note("unexpected bytes before #" + std::to_string(n) + " " + name, reader_.TakeAll());

    FrameFaults f;
    f.garbage = o_.garbageBeforeFrame == n;
    f.badEndMark = o_.badEndMarkBeforeFrame == n;
    f.split = o_.splitFrame == n;
    f.twoInOne = o_.twoInOneFrame == n;
    f.unknownCode = o_.unknownCodeBeforeFrame == n;
    f.purgeErrors = o_.purgeErrorsBeforeFrame == n;
    std::string line = "#" + std::to_string(n) + " " + name;
    if (f.purgeErrors) line += ", after eleven unknown-code frames";
    if (f.unknownCode) line += ", after an unknown-code frame";
    if (f.badEndMark) line += ", after a bad end mark and ten fillers";
    if (f.garbage) line += ", garbage in front";
    if (f.twoInOne) line += ", with a DevUpgradeQuery in the same write";
    if (f.split) line += ", split in two writes";
    Progress(line);

    // Byte 1 cycles through kControlBytes by frame number. Frame 1 and frame 6 both use the first
    // entry.
    const DeviceFrame frame =
        o_.controlBytes
            ? EncodeDeviceFrame(code, status, kControlWord3, kControlWord4,
                                kControlBytes[static_cast<size_t>(n - 1) % kControlBytes.size()])
            : EncodeDeviceFrame(code, status);
    if (!writer_.Write(PlanFrameWrites(frame, f, o_.tuning)))
      return Fail("writing #" + std::to_string(n) + " " + name + " failed: " +
                  line_.LastError().Describe());
    // The extra DevUpgradeQuery in the same write makes the client owe one more UPGRADE.
    // ReadAnswer reads those owed answers before the next header.
    if (f.twoInOne) ++pendingUpgrades_;
    return true;
  }

  // The next client header; answers to DevUpgradeQuery frames sent along with
  // another frame come first, one per reader pass of the client.
  bool ReadAnswer(Header& out, const std::string& what) {
    while (pendingUpgrades_ > 0) {
      --pendingUpgrades_;
      if (!ExpectUpgrade()) return false;
    }
    return ReadHeader(out, what);
  }
  bool ReadHeader(Header& out, const std::string& what) {
    if (Got g = reader_.Fill(kHeaderSize, o_.replyTimeoutMs); g != Got::kOk)
      return Stop(g, what, o_.replyTimeoutMs);
    const auto bytes = reader_.Take(kHeaderSize);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  }

  bool ExpectUpgrade() {
    Header h;
    if (!ReadHeader(h, "UPGRADE")) return false;
    if (!IsClientFrame(DecodeClientHeader(h), kCodeUpgrade, 0, 0, 0))
      return Fatal("expected UPGRADE (FD C9 04 10 00 00 00 00 00 00 8D C5)", h);
    Progress("UPGRADE");
    return true;
  }

  bool ExpectBootStart() {
    Header h;
    if (!ReadAnswer(h, "B_UPGRADE_START")) return false;
    const ClientHeader c = DecodeClientHeader(h);
    if (!c.marksOk || c.code != kCodeBUpgradeStart || c.status != 0)
      return Fatal("expected B_UPGRADE_START", h);
    // The low half of the size comes first here. For example, word3 0 and word4 1 give 65536. A
    // size different from the start frame's is only recorded, not fatal.
    const uint32_t size = c.word3 | (uint32_t{c.word4} << 16);  // low half first
    if (size != r_.imageSize)
      Note(Printf("B_UPGRADE_START carries size %u, the start frame said %u", size, r_.imageSize), h);
    Progress(Printf("B_UPGRADE_START, size %u", size));
    return true;
  }

  bool SendStartAnswer() { return Send(answer_, Printf("start answer 0x%04x", answer_)); }

  // received_ is zero-filled and covers every planned block, indexed from the mode's first block.
  bool Stream() {
    received_.assign(size_t{plan_.blockCount} * kBlockSize, 0);
    if (!SendStartAnswer()) return false;
    // With no block there is no BlockHeader to wait for. Any owed UPGRADE answers are read here
    // instead, and any other bytes that arrive in the wait are recorded.
    if (plan_.blockCount == 0) {
      while (pendingUpgrades_ > 0) {
        --pendingUpgrades_;
        if (!ExpectUpgrade()) return false;
      }
      if (Got g = reader_.Watch(o_.emptyImageWaitMs); g != Got::kOk)
        return Stop(g, "the end of an image with no block", o_.emptyImageWaitMs);
      if (reader_.Held() > 0) Note("bytes after the start answer of an image with no block", reader_.TakeAll());
    }
    uint32_t index = 0;
    int mismatchesInARow = 0;
    while (index < plan_.blockCount) {
      bool crcOk = false;
      if (!ReceiveBlock(index, crcOk)) return false;
      // Only mismatches in a row count toward the limit. With maxMismatchesInARow 3, the fourth
      // mismatch in a row fails the run.
      if (!crcOk) {
        ++r_.crcMismatches;
        if (++mismatchesInARow > o_.maxMismatchesInARow)
          return Fail(Printf("block %u failed its CRC %d times in a row", index, mismatchesInARow));
        if (!AskAgain(index)) return false;
        continue;
      }
      mismatchesInARow = 0;
      const int k = static_cast<int>(index);
      // A requested repeat is asked only after the block arrived intact, and each repeat uses up
      // one of the block's count.
      if (auto it = repeatsLeft_.find(k); it != repeatsLeft_.end() && it->second > 0) {
        --it->second;
        Progress(Printf("block %u: asking again as if its CRC had failed", index));
        if (!AskAgain(index)) return false;
        continue;
      }
      if (o_.hangUpAfterBlock == k) {
        line_.Close();
        return Fail(Printf("hung up after block %u as asked", index));
      }
      if (o_.chatterAfterBlock == k) return Chatter(index);
      if (o_.silentAfterBlock == k && !silenceDone_) {
        silenceDone_ = true;
        if (!BeSilent(index)) return false;
      }
      // Happens at most once. The buffer is cleared and the start answer is sent again, so the
      // client starts over from block 0.
      if (o_.restartAfterBlock == k && !restartDone_) {
        restartDone_ = true;
        ++r_.restarts;
        std::fill(received_.begin(), received_.end(), 0);
        index = 0;
        if (!SendStartAnswer()) return false;
        continue;
      }
      // DevNextBlock goes out only between blocks. After the last one, ReadImageCrc sends
      // DevCrcRequest instead.
      if (++index < plan_.blockCount && !Send(kCodeDevNextBlock, Printf("DevNextBlock (block %u)", index)))
        return false;
    }
    // The CRC covers the first crcLength bytes of the stream, which is not always the whole of
    // received_.
    r_.regionComplete = true;
    r_.region.assign(received_.begin(), received_.begin() + plan_.crcLength);
    r_.computedCrc = Crc32(r_.region);
    return true;
  }

  // The index does not change, so the next BlockHeader is read for the same block.
  bool AskAgain(uint32_t index) {
    ++r_.repeatsAsked;
    return Send(kCodeDevNextBlock, Printf("DevNextBlock status 192 (block %u again)", index),
                kStatusRepeat);
  }

  bool ReceiveBlock(uint32_t index, bool& crcOk) {
    const std::string what = Printf("BlockHeader for block %u", index);
    Header h;
    if (!ReadAnswer(h, what)) return false;
    const ClientHeader c = DecodeClientHeader(h);
    // Status 0 is a data block and 1 is NON_DATA. Any other status, or a different code, ends the
    // conversation.
    if (!c.marksOk || c.code != kCodeBlockHeader || c.status > 1) return Fatal("expected " + what, h);
    ++r_.blocksReceived;
    uint8_t* dst = received_.data() + size_t{index} * kBlockSize;
    if (c.status == 1) {  // NON_DATA: a blank block, nothing follows
      if (c.word3 != 0 || c.word4 != 0) Note(Printf("NON_DATA for block %u with words 3/4 set", index), h);
      // A blank block counts as received intact with all bytes set to 0xFF.
      std::fill_n(dst, kBlockSize, uint8_t{0xFF});
      ++r_.blanks;
      crcOk = true;
      Progress(Printf("block %u: NON_DATA", index));
      return true;
    }
    // The high half comes first here, the opposite of B_UPGRADE_START. For example, word3 0x1234
    // and word4 0x5678 give 0x12345678.
    const uint32_t announced = (uint32_t{c.word3} << 16) | c.word4;  // high half first
    // Waits for part of the block first, so the line closes while the client is still sending it.
    if (o_.hangUpDuringBlock == static_cast<int>(index)) {
      constexpr size_t kFirstPiece = 1024;
      if (Got g = reader_.Fill(kFirstPiece, o_.replyTimeoutMs); g != Got::kOk)
        return Stop(g, Printf("the first piece of block %u", index), o_.replyTimeoutMs);
      line_.Close();
      return Fail(Printf("hung up during block %u as asked", index));
    }
    // The timeout is measured between bytes, not over the whole block.
    if (Got g = reader_.Fill(kBlockSize, o_.replyTimeoutMs); g != Got::kOk)
      return Stop(g, Printf("data of block %u (%zu of %d bytes came)", index, reader_.Held(), kBlockSize),
                  o_.replyTimeoutMs);
    const auto data = reader_.Take(kBlockSize);
    const uint32_t actual = Crc32(data);
    crcOk = actual == announced;
    // Mismatched data is thrown away, and the block in received_ is left as it was until an intact
    // copy arrives.
    if (crcOk) std::copy(data.begin(), data.end(), dst);
    Progress(Printf("block %u: crc %s %s", index, Hex32(announced).c_str(),
                    crcOk ? "ok" : ("mismatch, data has " + Hex32(actual)).c_str()));
    return true;
  }

  // Runs at most once. A negative silenceMs stays silent until cancelled. resumeAfterSilence
  // decides whether the stream goes on or the run fails.
  bool BeSilent(uint32_t index) {
    const std::string forHow = o_.silenceMs < 0 ? "until cancelled" : "for " + Seconds(o_.silenceMs);
    Progress(Printf("silent after block %u ", index) + forHow);
    const Got g = reader_.Watch(o_.silenceMs);
    if (g == Got::kCancelled) return Fail(Printf("cancelled while silent after block %u as asked", index));
    if (g != Got::kOk) return Stop(g, Printf("the end of the silence after block %u", index), o_.silenceMs);
    if (!o_.resumeAfterSilence)
      return Fail(Printf("silent after block %u ", index) + forHow + " as asked; upgrade not completed");
    Progress("resuming after the silence");
    return true;
  }

  // A device that talks without end and never asks for anything.
  bool Chatter(uint32_t index) {
    Progress(Printf("after block %u: unknown-code frames only", index));
    const DeviceFrame frame = EncodeDeviceFrame(o_.tuning.unknownCode);
    for (;;) {
      if (cancelled_.load()) return Fail(Printf("cancelled after %d unknown-code frames", r_.chatterFrames));
      if (!writer_.Write(std::span<const uint8_t>(frame.data(), frame.size())))
        return Fail(Printf("the line ended after %d unknown-code frames", r_.chatterFrames));
      ++r_.chatterFrames;
      const Got g = reader_.Watch(o_.chatterGapMs);
      reader_.TakeAll();
      if (g != Got::kOk)
        return Stop(g, Printf("the end of the unknown-code frames (%d sent)", r_.chatterFrames), o_.chatterGapMs);
    }
  }

  // The answer words give the CRC high half first. Bytes found after the answer are recorded as a
  // violation.
  bool ReadImageCrc() {
    if (!Send(kCodeDevCrcRequest, "DevCrcRequest")) return false;
    Header h;
    if (!ReadAnswer(h, "ImageCrc")) return false;
    const ClientHeader c = DecodeClientHeader(h);
    if (!c.marksOk || c.code != kCodeImageCrc || c.status != 0) return Fatal("expected ImageCrc", h);
    r_.imageCrc = (uint32_t{c.word3} << 16) | c.word4;
    Progress("ImageCrc " + Hex32(*r_.imageCrc) + ", received region " + Hex32(r_.computedCrc));
    reader_.Poll();
    if (reader_.Held() > 0) Note("unexpected bytes after ImageCrc", reader_.TakeAll());
    return true;
  }

  // A fault option whose frame or block never came.
  std::string UnappliedFault() const {
    auto frameFault = [&](const std::optional<int>& at, const char* name) -> std::string {
      if (at && *at > frameNo_)
        return Printf("%s at frame %d never applied: the device sent %d frames", name, *at, frameNo_);
      return {};
    };
    auto blockFault = [&](const std::optional<int>& at, bool done, const char* name) -> std::string {
      if (at && !done) return Printf("%s after block %d never applied: %u blocks", name, *at, plan_.blockCount);
      return {};
    };
    for (const std::string& s :
         {frameFault(o_.garbageBeforeFrame, "garbage"), frameFault(o_.badEndMarkBeforeFrame, "bad end mark"),
          frameFault(o_.splitFrame, "split"), frameFault(o_.twoInOneFrame, "two-in-one"),
          frameFault(o_.unknownCodeBeforeFrame, "unknown code"),
          frameFault(o_.purgeErrorsBeforeFrame, "purge errors"),
          blockFault(o_.restartAfterBlock, restartDone_, "restart"),
          blockFault(o_.silentAfterBlock, silenceDone_, "silence"),
          blockFault(o_.hangUpAfterBlock, false, "hang-up"),
          blockFault(o_.hangUpDuringBlock, false, "hang-up during the block")})
      if (!s.empty()) return s;
    for (const auto& [block, left] : repeatsLeft_)
      if (left > 0) return Printf("repeat of block %d never applied: %u blocks", block, plan_.blockCount);
    return {};
  }

  // Checked in order: first violations (the first one named, with a count of the others), then the
  // CRC comparison, then any fault that never applied. Only when all three pass is the run ok.
  void Judge() {
    if (!r_.violations.empty()) {
      std::string m = r_.violations.front().Describe();
      if (r_.violations.size() > 1) m += Printf(" (and %zu more)", r_.violations.size() - 1);
      Fail(m);
    } else if (r_.imageCrc != r_.computedCrc) {
      Fail("ImageCrc " + Hex32(*r_.imageCrc) + " differs from " + Hex32(r_.computedCrc) +
           Printf(", the CRC-32 of the %zu bytes received", r_.region.size()));
    } else if (const std::string s = UnappliedFault(); !s.empty()) {
      Fail(s);
    } else {
      r_.ok = true;
      r_.message = "upgrade complete";
    }
  }

  SerialDevice& line_;
  const SimulatorOptions& o_;
  const std::atomic<bool>& cancelled_;
  LineReader reader_;
  FrameWriter writer_;
  SimResult r_;
  BlockPlan plan_;
  uint16_t answer_ = 0;
  // Sized by Stream as blockCount times kBlockSize.
  std::vector<uint8_t> received_;  // the stream from the mode's first block
  // Starts as a copy of options.repeatBlocks: block index to the number of repeats still to ask
  // for.
  std::map<int, int> repeatsLeft_;
  int frameNo_ = 0;
  // The UPGRADE answers that the client still owes for two-in-one frames.
  int pendingUpgrades_ = 0;
  bool restartDone_ = false;
  bool silenceDone_ = false;
};

}  // namespace

// The hex part is left out when no bytes were recorded.
std::string Violation::Describe() const {
  return bytes.empty() ? what : what + ": " + HexBytes(bytes);
}

// restarts is shown only when it is not zero. The message is appended only on failure.
std::string SimResult::Summary() const {
  std::string s = std::string("verdict: ") + (ok ? "ok" : "FAILED");
  s += std::string(" mode=") + (mode ? ModeName(mode) : "none");
  s += " size=" + std::to_string(imageSize);
  s += " blocks=" + std::to_string(blocksReceived);
  s += " repeats=" + std::to_string(repeatsAsked);
  s += " crc=" + (imageCrc ? Hex32(*imageCrc) : std::string("none"));
  s += " blanks=" + std::to_string(blanks);
  s += " mismatches=" + std::to_string(crcMismatches);
  if (restarts) s += " restarts=" + std::to_string(restarts);
  if (!ok) s += ": " + message;
  return s;
}

DeviceSimulator::DeviceSimulator(SerialDevice& line, Clock& clock, SimulatorOptions options)
    : line_(line), clock_(clock), options_(std::move(options)) {}

// Each Run gets a fresh Session. cancelled_ is never cleared, so after a Cancel every later Run
// stops at its first wait or send.
SimResult DeviceSimulator::Run() { return Session(line_, clock_, options_, cancelled_).Run(); }

// The flag is set before CancelWait. A wait woken by CancelWait then sees the flag, and a wait
// that starts after CancelWait sees it within one slice.
void DeviceSimulator::Cancel() {
  cancelled_.store(true);
  line_.CancelWait();
}

}  // namespace t42rm::sim
