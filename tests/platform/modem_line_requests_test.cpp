// The modem-line requests the POSIX device makes, seen through a stand-in for
// ioctl: a pseudo-terminal has no modem lines (its answer, ENOTTY, counts as
// done), so only the requests themselves show whether DTR is raised or
// cleared. The stand-in records each TIOCMBIS / TIOCMBIC / TIOCMSET and can
// answer them with a chosen error instead of passing them on.
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "serial/sock_rs232c1.h"
#include "tests/platform/pty_fixture.h"

namespace {

struct ModemRequest {
  int fd;
  unsigned long request;
  int bits;
  bool operator==(const ModemRequest& o) const {
    return fd == o.fd && request == o.request && bits == o.bits;
  }
};

std::string RequestName(unsigned long request) {
  switch (request) {
    case TIOCMBIS: return "TIOCMBIS (raise)";
    case TIOCMBIC: return "TIOCMBIC (clear)";
    case TIOCMSET: return "TIOCMSET (set all)";
    default: return std::to_string(request);
  }
}

std::ostream& operator<<(std::ostream& out, const ModemRequest& r) {
  return out << "{fd " << r.fd << ", " << RequestName(r.request) << ", bits 0x" << std::hex
             << r.bits << std::dec << "}";
}

std::mutex g_mutex;
std::vector<ModemRequest> g_requests;
int g_answerErrno = 0;  // 0: pass the request on to the system

bool IsModemRequest(unsigned long request) {
  return request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET;
}

}  // namespace

// Every ioctl of this program comes here first (the platform library is
// linked in statically); what is not a modem-line request goes on unchanged.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (IsModemRequest(request)) {
    std::lock_guard lock(g_mutex);
    g_requests.push_back({fd, request, arg ? *static_cast<const int*>(arg) : 0});
    if (g_answerErrno != 0) {
      errno = g_answerErrno;
      return -1;
    }
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, arg);
}

namespace t42rm::testing {
namespace {

std::vector<ModemRequest> TakeRequests() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_requests, {});
}

void AnswerModemRequestsWith(int error) {
  std::lock_guard lock(g_mutex);
  g_answerErrno = error;
}

class ModemLineRequests : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    AnswerModemRequestsWith(0);
    TakeRequests();
  }
  void TearDown() override { AnswerModemRequestsWith(0); }
};

TEST_F(ModemLineRequests, EachLineIsRaisedAndClearedAsAsked) {
  auto device = CreatePlatformSerialDevice();
  ASSERT_TRUE(device->Open(pty_.slavePath)) << device->LastError().Describe();
  ASSERT_EQ(TakeRequests(), std::vector<ModemRequest>{}) << "opening touched the modem lines";
  struct Case {
    const char* name;
    bool (SerialDevice::*set)(bool);
    bool on;
    unsigned long request;
    int bits;
  } cases[] = {
      {"DTR off", &SerialDevice::SetDtr, false, TIOCMBIC, TIOCM_DTR},
      {"DTR on", &SerialDevice::SetDtr, true, TIOCMBIS, TIOCM_DTR},
      {"RTS off", &SerialDevice::SetRts, false, TIOCMBIC, TIOCM_RTS},
      {"RTS on", &SerialDevice::SetRts, true, TIOCMBIS, TIOCM_RTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pseudo-terminal refuses the request (no modem lines): that is done.
    EXPECT_TRUE(((*device).*c.set)(c.on)) << device->LastError().Describe();
    const auto made = TakeRequests();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(RequestName(made[0].request), RequestName(c.request));
    EXPECT_EQ(made[0].bits, c.bits);
  }
  device->Close();
}

TEST_F(ModemLineRequests, OnlyNoModemLinesCountsAsDone) {
  auto device = CreatePlatformSerialDevice();
  ASSERT_TRUE(device->Open(pty_.slavePath)) << device->LastError().Describe();
  struct Case {
    int error;
    bool done;
  } cases[] = {{ENOTTY, true}, {EINVAL, true}, {EIO, false}, {EPERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    AnswerModemRequestsWith(c.error);
    EXPECT_EQ(device->SetDtr(false), c.done);
    if (!c.done) {
      EXPECT_EQ(device->LastError().code, c.error);
      EXPECT_NE(device->LastError().Describe().find("set DTR"), std::string::npos)
          << device->LastError().Describe();
    }
  }
  AnswerModemRequestsWith(0);
  device->Close();
}

// The link leaves DTR as the device had it when it opens, raises RTS, and
// clears DTR on the open descriptor when it closes (the device sees the
// host go away).
TEST_F(ModemLineRequests, TheLinkClearsDtrWhenItCloses) {
  sock_rs232c1 port;
  ASSERT_EQ(port.InitPort(nullptr, 4096, 4096), 1);
  ASSERT_EQ(port.OpenPort(PortSettings{}, pty_.slavePath), 1) << port.LastOpenError().Describe();
  const auto atOpen = TakeRequests();
  ASSERT_EQ(atOpen.size(), 1u);
  EXPECT_EQ(RequestName(atOpen[0].request), RequestName(TIOCMBIS));
  EXPECT_EQ(atOpen[0].bits, TIOCM_RTS);
  const int fd = atOpen[0].fd;

  EXPECT_EQ(port.ClosePort(), 1);
  EXPECT_EQ(TakeRequests(), (std::vector<ModemRequest>{{fd, TIOCMBIC, TIOCM_DTR}}))
      << "closing the link must clear DTR, once, before the descriptor goes";
}

}  // namespace
}  // namespace t42rm::testing
