// Opening and closing the link, the hand-off handler of the receive pump, and
// the start of a transfer (StartTransfer).
#include <algorithm>
#include <cstring>

#include "platform/image_file.h"
#include "protocol/cSerialClient1.h"

namespace t42rm {

int cSerialClient1::OpenLink(PortSettings settings, const std::string& name) {
  if (IsOpen()) {
    // A CloseLink the device refused left the port open without its reader:
    // give it one again, or nothing would be received.
    if (!m_pump && m_executor) {
      m_pump = std::make_unique<ReceivePump>(*this, *m_executor, *this);
      if (!m_pump->Start()) m_pump.reset();
      m_bLinkReady = m_pump != nullptr;
    }
    return 1;
  }
  // A reader of a port closed without CloseLink must be gone before the
  // device opens again.
  if (m_pump) m_pump->Stop();
  m_pump.reset();
  char line[kLogLineSize];
  if (!m_pRxBuf) InitPort(nullptr, 4096, 4096);
  if (!m_executor || !OpenPort(settings, name)) {
    std::snprintf(line, sizeof line, "%s - Open Failed..", name.c_str());
    WriteLog(kLogLink, line);
    return 0;
  }
  m_szOpenedPort = name;
  m_bLossReported = false;
  m_pump = std::make_unique<ReceivePump>(*this, *m_executor, *this);
  if (!m_pump->Start()) {
    m_pump.reset();
    CloseLink();
    return 0;
  }
  m_bLinkReady = true;
  std::snprintf(line, sizeof line, "%s - Open Ok!", name.c_str());
  WriteLog(kLogLink, line);
  return 1;
}

int cSerialClient1::CloseLink() {
  if (!IsOpen()) return 0;
  // Stop and join the reader first: it must not touch the device once closed.
  if (m_pump) m_pump->Stop();
  m_pump.reset();
  m_bLinkReady = false;
  if (!ClosePort()) {
    char line[kLogLineSize];
    std::snprintf(line, sizeof line, "%s - Close Failed..", m_szOpenedPort.c_str());
    WriteLog(kLogLink, line);
    return 0;
  }
  return 1;
}

int cSerialClient1::OnSerialFrame(uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  std::array<uint8_t, kHandoffBufSize> copy{};
  const uint32_t count = std::min<uint32_t>(m_nRxCount, kHandoffBufSize);
  if (count > 0) std::memcpy(copy.data(), m_pRxBuf.get(), count);
  OnReceive(copy.data(), count);
  char line[40];
  std::snprintf(line, sizeof line, "******dwSize = %d\n", static_cast<int>(count));
  Trace(line);
  return 0;
}

void cSerialClient1::OnDeviceLost(const OsError& error) {
  m_bLinkReady = false;
  MarkDeviceLost();
  if (m_bLossReported) return;
  m_bLossReported = true;
  const std::string detail = error.Describe().empty() ? "device lost" : error.Describe();
  char line[kLogLineSize];
  std::snprintf(line, sizeof line, "%s - Device lost: %s", m_szOpenedPort.c_str(),
                detail.c_str());
  WriteLog(kLogLink, line);
  if (m_observer) m_observer->OnDeviceLost(detail);
}

StartOutcome cSerialClient1::StartTransfer() {
  if (!m_pOwner) return StartOutcome::kNoOwner;
  const UpgradeJob& job = m_pOwner->m_job;
  const std::string& path = job.szFullPath.empty() ? job.szFileName : job.szFullPath;
  // A named pipe or a device is refused before anything opens it: opening a
  // pipe would block this thread until a writer came.
  const std::string kind = NotRegularFileKind(path);
  std::string why = kind.empty() ? std::string() : "not a regular file: " + kind;
  ImageFile probe(kind.empty() ? OpenImageFile(path, why) : nullptr);
  if (!probe) {
    if (m_observer)
      m_observer->OnImageRejected(
          kind.empty() ? ImageRefusal::kCannotOpen : ImageRefusal::kNotRegularFile, 0, 0,
          path + ": " + why);
    return StartOutcome::kUnreadable;
  }
  probe.reset();
  // The device is not put into an upgrade for an image its start answer
  // would only refuse.
  if (job.nMode >= kModeFirmware && job.nMode <= kModeChannel) {
    StagingLayout layout;
    const ImageRefusal refusal = PlanStaging(job.nMode, job.nFileSize, layout);
    if (refusal != ImageRefusal::kNone) {
      if (m_observer)
        m_observer->OnImageRejected(refusal, 0, 0,
                                    RefusalDetail(refusal, layout, job.nFileSize));
      return StartOutcome::kRefused;
    }
  }
  // Set before the start frame leaves, so the device's answer is never dropped.
  m_bTransferActive = true;
  int sent = -1;
  switch (job.nMode) {
    case kModeFirmware: sent = ReqUpgradeF(nullptr, job.nFileSize, -1); break;
    case kModeBootAndFirmware: sent = ReqUpgradeB(nullptr, job.nFileSize, -1); break;
    case kModeModule: sent = ReqUpgradeModule(nullptr, job.nFileSize, -1); break;
    case kModeChannel: sent = ReqUpgradeChannel(nullptr, job.nFileSize, -1); break;
    default: return StartOutcome::kBadMode;
  }
  if (sent != 0) return StartOutcome::kNotSent;
  if (m_observer) m_observer->OnStartFrameSent(job.nMode, job.nFileSize);
  return StartOutcome::kStarted;
}

}  // namespace t42rm
