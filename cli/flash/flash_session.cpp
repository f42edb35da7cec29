#include "cli/flash/flash_session.h"

#include <cstdio>
#include <filesystem>

#include "cli/flash/exit_status.h"
#include "cli/flash/image_mode.h"
#include "cli/flash/port_errors.h"
#include "cli/flash/trace_log.h"
#include "platform/file_path.h"
#include "platform/output_file.h"
#include "protocol/streaming_state.h"

namespace t42rm::cli {
namespace {

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

std::vector<bool> BlankPlan(const ImageReport& plan) {
  std::vector<bool> blank;
  blank.reserve(plan.blocks.size());
  for (const StreamedBlock& b : plan.blocks) blank.push_back(b.blank);
  return blank;
}

const char* DeviceFrameName(uint16_t code) {
  switch (code) {
    case kCodeDevUpgradeQuery: return "DevUpgradeQuery";
    case kCodeResUpgradeB: return "ResUpgradeB";
    case kCodeResUpgradeF: return "ResUpgradeF";
    case kCodeDevBootStart: return "DevBootStart";
    case kCodeDevNextBlock: return "DevNextBlock";
    case kCodeDevCrcRequest: return "DevCrcRequest";
    case kCodeResUpgradeModule: return "ResUpgradeModule";
    case kCodeResUpgradeChannel: return "ResUpgradeChannel";
    default: return "Unknown";
  }
}

}  // namespace

std::string ReceivedFrameLine(const FrameHeader& h) {
  char line[160];
  std::snprintf(line, sizeof line, "Recv[%s-Header]: code 0x%x, status 0x%x, length 0x%x, param 0x%x",
                DeviceFrameName(h.wCode), h.wCode, h.wStatus, h.wLength, h.wParam);
  return line;
}

std::string DeviceLostMessage(const std::string& where, const std::string& systemDetail) {
  // Cut mid-block the line is known to have gone while we wrote into it;
  // otherwise all we know is that it went quiet and then hung up.
  const bool during = where.rfind("during ", 0) == 0;
  std::string s =
      during ? "the device went away " : "the device stopped answering and the line hung up ";
  s += where + ": cable unplugged or device powered off?";
  if (!systemDetail.empty()) s += " (" + systemDetail + ")";
  return s;
}

// The client's transfer events, on the user thread.
class FlashSession::Events final : public TransferObserver {
 public:
  explicit Events(FlashSession& s) : s_(s) {}

  void OnStartFrameSent(UpgradeMode mode, int32_t size) override {
    s_.lastHeard_ = s_.Now();
    s_.view_.StartFrameSent(mode, size);
    s_.WakeIfStopped();
  }
  void OnFrameReceived(const FrameHeader& header) override {
    // The client logs the frames it sends; with this the trace holds both
    // sides of the conversation.
    s_.WriteLog(kLogRecv, ReceivedFrameLine(header).c_str());
  }
  // Only frames that move the transfer count against the silence timeout: a
  // device sending nothing but unknown frames is as stuck as a silent one.
  void OnDeviceProgress() override {
    s_.lastHeard_ = s_.Now();
    s_.unusedSinceProgress_ = 0;
  }
  void OnRepeatLimit(uint32_t index, int32_t limit) override {
    s_.Finish(kExitDeviceLooping, "the device asked for block " + std::to_string(index + 1) +
                                      " again more than " + std::to_string(limit) +
                                      " times (--repeat-limit); the transfer was stopped");
  }
  void OnImageStaged(const StagedImage& image) override {
    s_.meter_.SetExpected(image.blocksExpected);
    s_.view_.Staged(image);
    s_.WakeIfStopped();
  }
  void OnBlockSent(uint32_t offset, uint32_t index, bool blank, bool repeat,
                   uint32_t crc) override {
    // A data block holds this thread for over a second: the device's silence
    // is counted from the end of the writes, not from its last request.
    const Clock::TimePoint now = s_.Now();
    s_.lastHeard_ = now;
    s_.meter_.OnBlock(now, index, blank, repeat);
    s_.view_.Block({offset, index, blank, repeat, crc}, s_.meter_);
    s_.WakeIfStopped();
  }
  void OnBlockCut(uint32_t /*offset*/, uint32_t index) override { s_.cutBlock_ = index; }
  void OnImageCrcSent(uint32_t crc) override { s_.Finish(kExitDone, {}, crc); }
  void OnImageRejected(ImageRefusal reason, uint32_t stored, uint32_t computed,
                       const std::string& detail) override {
    std::string text = std::string("the image was refused while staging it: ") +
                       ImageRefusalText(reason) + " (" + detail + ")";
    if (reason == ImageRefusal::kStoredCrcMismatch) {
      char crcs[64];
      std::snprintf(crcs, sizeof crcs, "; stored %08x, computed %08x", stored, computed);
      text += crcs;
    }
    s_.Finish(kExitImageRefused, text + "; did the file change?");
  }
  void OnPortNotOpen() override {
    s_.Finish(kExitDeviceLost, "the port is no longer open " + s_.Where());
  }
  void OnDeviceLost(const std::string& detail) override {
    s_.Finish(kExitDeviceLost, DeviceLostMessage(s_.Where(), detail));
  }
  void OnProtocolError(const std::string& line) override {
    // The first few in full; the rest are counted and summed up at the end.
    ++s_.unusedSinceProgress_;
    const int n = ++s_.unusedFrames_;
    if (n <= kFrameWarningsShown) s_.view_.Note("device frame not used: " + line);
    if (n == kFrameWarningsShown)
      s_.view_.Note("further device frames not used are counted, not shown");
    s_.WakeIfStopped();
  }

 private:
  FlashSession& s_;
};

FlashSession::FlashSession(ProgressView& view, LogSink* trace, FlashSeams seams)
    : cSerialClient1(std::move(seams.device), seams.clock),
      clock_(seams.clock ? *seams.clock : MonotonicClock()),
      view_(view),
      events_(std::make_unique<Events>(*this)),
      meter_({}, clock_.Now()) {
  // The streaming state is the program's; a session starts from scratch.
  ResetStreamingState();
  m_pOwner = this;
  SetExecutor(&loop_);
  SetObserver(events_.get());
  SetLogSink(trace);
}

FlashSession::~FlashSession() {
  CloseLink();
  SetObserver(nullptr);
}

void FlashSession::Finish(int exitStatus, std::string message, uint32_t crc) {
  if (finished_) return;
  finished_ = true;
  outcome_.exitStatus = exitStatus;
  outcome_.message = std::move(message);
  outcome_.imageCrc = crc;
  loop_.Quit();
}

void FlashSession::Stop(int sig, const std::string& where) {
  if (sig == kSignalOutputClosed)
    Finish(kExitOutputClosed,
           "stopped: standard output was closed (the reader of the pipe ended) " + where);
  else
    Finish(kExitInterruptBase + sig, "interrupted " + where);
}

void FlashSession::WakeIfStopped() {
  // A stop found while a view writes (its output closed) ends the wait at
  // once; a signal wakes it through the watcher.
  if (stopRequested_ && *stopRequested_ && (*stopRequested_)()) loop_.Quit();
}

std::string FlashSession::Where() const {
  if (cutBlock_)
    return "during block " + std::to_string(*cutBlock_ + 1) + " of " +
           std::to_string(meter_.Expected());
  if (meter_.Sent() == 0) return "after the start frame";
  return "after block " + std::to_string(meter_.Done()) + " of " +
         std::to_string(meter_.Expected());
}

Outcome FlashSession::Run(const std::string& port, const std::string& image, UpgradeMode mode,
                          const ImageReport& plan, double timeoutSeconds,
                          const std::function<int()>& interrupted, InterruptWatcher* watcher) {
  const Clock::TimePoint start = Now();
  meter_ = ProgressMeter(BlankPlan(plan), start);
  auto done = [&] {
    outcome_.seconds = std::chrono::duration<double>(Now() - start).count();
    return outcome_;
  };

  if (const int sig = interrupted ? interrupted() : 0) {
    Stop(sig, "before the port was opened");
    return done();
  }
  if (!OpenLink(PortSettings{}, port)) {
    Finish(kExitPortFailed, DescribeOpenFailure(port, LastOpenFailure(), LastOpenError()));
    return done();
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(PathFromText(image), ec);
  m_job.nMode = mode;
  m_job.szFullPath = ec ? image : TextFromPath(full);
  m_job.szFileName = TextFromPath(PathFromText(image).filename());
  m_job.nFileSize = static_cast<int32_t>(plan.size);
  view_.Begin({port, image, mode, plan.size, plan.BlocksToSend(), plan.DataBlocks(),
               plan.fileBlocks, plan.paddingBlocks});

  lastHeard_ = Now();
  switch (StartTransfer()) {
    case StartOutcome::kStarted:
      break;
    case StartOutcome::kUnreadable:
      Finish(kExitImageRefused, "image file cannot be opened any more: " + m_job.szFullPath);
      break;
    case StartOutcome::kRefused:
      // The image was checked before the port was opened; it changed since.
      Finish(kExitImageRefused, "the image was refused at the transfer start; did the file change?");
      break;
    case StartOutcome::kNotSent:
      Finish(kExitDeviceLost, "the start frame could not be sent: the port is not open");
      break;
    case StartOutcome::kBadMode:
    case StartOutcome::kNoOwner:
      Finish(kExitUsage, "no transfer start for mode " + std::to_string(mode));
      break;
  }

  // Every frame from the device runs a task and may move the deadline; a
  // signal quits the loop through the watcher's wake-up.
  if (watcher) watcher->SetWake([this] { loop_.Quit(); });
  stopRequested_ = &interrupted;
  const auto poll = std::chrono::milliseconds(watcher ? 0 : 100);
  const auto tick = std::chrono::seconds(1);
  // In whole clock ticks, so that the deadline is one: a huge (or not a)
  // number of seconds would not fit.
  const double timeoutS =
      IsValidTimeoutSeconds(timeoutSeconds) ? timeoutSeconds : kMaxTimeoutSeconds;
  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(timeoutS));
  Clock::TimePoint nextTick = Now() + tick;
  while (!finished_) {
    Clock::TimePoint until = lastHeard_ + timeout;
    if (view_.WantsTicks()) until = std::min(until, nextTick);
    if (poll.count() > 0) until = std::min(until, Now() + poll);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
    loop_.RunFor(std::max(wait, std::chrono::milliseconds(0)));
    if (finished_) break;
    if (const int sig = interrupted ? interrupted() : 0) {
      Stop(sig, Where() + "; the port was closed");
      break;
    }
    const Clock::TimePoint now = Now();
    if (now - lastHeard_ > timeout) {
      std::string chatter;
      if (unusedSinceProgress_ > 0)
        chatter = "; the " + std::to_string(unusedSinceProgress_) +
                  " frames it sent meanwhile could not be used";
      Finish(kExitDeviceSilent,
             "no answer from the device for " + Seconds(timeoutSeconds) + " " + Where() + chatter);
      break;
    }
    if (now >= nextTick) {
      view_.Tick(meter_);
      nextTick = now + tick;
    }
  }
  if (watcher) watcher->SetWake({});
  stopRequested_ = nullptr;
  if (unusedFrames_ > kFrameWarningsShown)
    view_.Note(std::to_string(unusedFrames_) + " device frames were not used in all (" +
               std::to_string(unusedFrames_ - kFrameWarningsShown) + " not shown)");
  // Clears DTR and closes; the reader thread is joined first.
  CloseLink();
  return done();
}

int RunFlash(const std::string& port, const FlashSettings& o, ProgressView& view,
             const std::function<int()>& interrupted, FlashSeams seams) {
  auto fail = [&view](int status, std::string message) {
    view.End({status, std::move(message), 0, 0}, nullptr);
    return status;
  };
  if (!IsValidTimeoutSeconds(o.timeoutSeconds))
    return fail(kExitUsage, TimeoutError(TimeoutText(o.timeoutSeconds)));
  const ModeChoice choice = ChooseMode(o.image, o.mode, o.force);
  if (!choice.mode) return fail(kExitImageRefused, choice.error);
  if (!choice.warning.empty()) view.Note(choice.warning);

  const ImageReport plan = InspectImage(o.image, choice.mode);
  if (!plan.Accepted())
    return fail(kExitImageRefused, "image refused: " + o.image + ": " +
                                       ImageRefusalText(plan.problem) + " (" + plan.detail + ")");

  // By name first, so that the image is not even opened for writing.
  if (!o.trace.empty() && o.trace != "-" && IsSameFile(o.trace, o.image))
    return fail(kExitUsage,
                "the trace file " + o.trace + " is the image itself; give another name");
  TraceLog trace;
  if (!o.trace.empty() && !trace.Open(o.trace, o.traceAppend, {o.image}))
    return fail(kExitUsage, trace.error());

  InterruptWatcher* watcher = seams.watcher;
  FlashSession session(view, o.trace.empty() ? nullptr : &trace, std::move(seams));
  session.m_nBlockRepeatLimit = o.repeatLimit;
  const Outcome outcome =
      session.Run(port, o.image, choice.mode, plan, o.timeoutSeconds, interrupted, watcher);
  view.End(outcome, &session.Meter());
  return outcome.exitStatus;
}

}  // namespace t42rm::cli
