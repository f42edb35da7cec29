// The platform device against a pseudo-terminal, beyond what every device
// honours (pty_device_contract_test.cpp): line settings, the port's hold
// against other users, the master's view of a hang-up, writes that meet a
// full queue, and full duplex on one device.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "tests/platform/pty_fixture.h"

namespace t42rm::testing {
namespace {

class PtyDevice : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    client_ = CreatePlatformSerialDevice();
    ASSERT_TRUE(client_->Open(pty_.slavePath)) << client_->LastError().Describe();
    // The pair leaves the line at the kernel's defaults: the device's own
    // binary set-up (as OpenPort makes it) before bytes go either way.
    ASSERT_TRUE(client_->ApplySettings(LineSettings{})) << client_->LastError().Describe();
  }
  SerialDevice& Client() { return *client_; }

  std::unique_ptr<SerialDevice> client_;
};

void ExpectSameLine(const LineSettings& got, const LineSettings& want) {
  EXPECT_EQ(got.baudRate, want.baudRate);
  EXPECT_EQ(got.dataBits, want.dataBits);
  EXPECT_EQ(got.parity, want.parity);
  EXPECT_EQ(got.stopBits, want.stopBits);
  EXPECT_EQ(got.ctsOutFlow, want.ctsOutFlow);
  EXPECT_EQ(got.xonXoff, want.xonXoff);
  EXPECT_EQ(got.raw, want.raw);
}

LineSettings Line(uint32_t baud, uint8_t bits, uint8_t parity, uint8_t stop, bool cts = false,
                  bool xon = false, bool raw = true) {
  LineSettings s;
  s.baudRate = baud;
  s.dataBits = bits;
  s.parity = parity;
  s.stopBits = stop;
  s.ctsOutFlow = cts;
  s.xonXoff = xon;
  s.raw = raw;
  return s;
}

TEST_F(PtyDevice, SettingsReadBackAsApplied) {
  struct Case {
    LineSettings apply;
    uint8_t stopBitsRead;
  } cases[] = {
      {Line(115200, 8, 0, 0), 0},
      {Line(9600, 8, 0, 2, /*cts=*/true, /*xon=*/true, /*raw=*/false), 2},
      {Line(57600, 8, 0, 1), 2},  // one and a half stop bits: two
      {Line(230400, 8, 0, 0, false, true), 0},
      {Line(50, 8, 0, 0, true, false), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apply.baudRate);
    ASSERT_TRUE(Client().ApplySettings(c.apply)) << Client().LastError().Describe();
    LineSettings got;
    ASSERT_TRUE(Client().GetSettings(got));
    LineSettings want = c.apply;
    want.stopBits = c.stopBitsRead;
    ExpectSameLine(got, want);
    EXPECT_FALSE(got.dsrOutFlow);
  }
}

TEST_F(PtyDevice, SettingsTermiosCannotExpressAreRefusedUnchanged) {
  const LineSettings start = Line(19200, 8, 0, 2, true, true);
  ASSERT_TRUE(Client().ApplySettings(start));
  const LineSettings bad[] = {
      Line(12345, 8, 0, 0), Line(0, 8, 0, 0), Line(115200, 4, 0, 0),
      Line(115200, 9, 0, 0), Line(115200, 8, 5, 0), Line(115200, 8, 0, 3),
  };
  for (const LineSettings& s : bad) {
    SCOPED_TRACE(::testing::Message() << s.baudRate << " " << int(s.dataBits) << int(s.parity)
                                      << int(s.stopBits));
    EXPECT_FALSE(Client().ApplySettings(s));
    EXPECT_EQ(Client().LastError().code, EINVAL);
    LineSettings got;
    ASSERT_TRUE(Client().GetSettings(got));
    ExpectSameLine(got, start);
  }
}

// A driver may keep its own character format (Linux pseudo-terminals force 8
// bits, no parity): the device must then say so instead of claiming success.
TEST_F(PtyDevice, CharacterFormatIsAppliedOrRefusedNeverFaked) {
  const LineSettings start = Line(38400, 8, 0, 0);
  const LineSettings formats[] = {
      Line(38400, 7, 2, 0), Line(38400, 5, 1, 2), Line(38400, 6, 3, 0), Line(38400, 8, 4, 0)};
  for (const LineSettings& s : formats) {
    SCOPED_TRACE(::testing::Message() << int(s.dataBits) << " bits, parity " << int(s.parity));
    ASSERT_TRUE(Client().ApplySettings(start));
    const bool applied = Client().ApplySettings(s);
    LineSettings got;
    ASSERT_TRUE(Client().GetSettings(got));
    if (applied) {
      ExpectSameLine(got, s);
    } else {
      EXPECT_EQ(Client().LastError().code, EINVAL);
      ExpectSameLine(got, start);
    }
  }
}

// What an ordinary user's open of a port gets: a plain open(2), as a terminal
// program makes it, and this device's Open. Run in a child that drops to an
// unprivileged user when the test runs as root (as it does in CI): root
// ignores the terminal's exclusive flag, so only another user shows it.
struct UserOpen {
  bool plain = false;
  int plainErrno = 0;
  bool device = false;
  OpenFailure failure = OpenFailure::kNone;
};

UserOpen OpenAsOrdinaryUser(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  int result[2];
  if (::pipe(result) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    UserOpen u;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(3);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    u.plain = fd >= 0;
    u.plainErrno = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    auto device = CreatePlatformSerialDevice();
    u.device = device->Open(path);
    u.failure = device->LastOpenFailure();
    device->Close();
    const bool sent = ::write(result[1], &u, sizeof u) == static_cast<ssize_t>(sizeof u);
    ::_exit(sent ? 0 : 4);
  }
  ::close(result[1]);
  UserOpen u;
  const bool got = child > 0 && ::read(result[0], &u, sizeof u) == static_cast<ssize_t>(sizeof u);
  ::close(result[0]);
  int status = -1;
  if (child > 0) ::waitpid(child, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged child failed (status " << status << ")";
  return u;
}

TEST_F(PtyDevice, AnOrdinaryUserCannotOpenAHeldPortUntilItIsClosed) {
  // The terminal's own permissions let the unprivileged user in; only the
  // device's hold may keep it out.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(pty_.slavePath.c_str(), 0666), 0) << std::strerror(errno);
  }

  const UserOpen held = OpenAsOrdinaryUser(pty_.slavePath);
  EXPECT_FALSE(held.plain) << "a program that opens the port plainly got in while it was held";
  EXPECT_EQ(held.plainErrno, EBUSY);
  EXPECT_FALSE(held.device) << "a second device opened a held port";
  EXPECT_EQ(held.failure, OpenFailure::kBusy);

  // Closed while another descriptor (the pair's keeper) stays open: the
  // exclusive flag must not outlive the device.
  ASSERT_TRUE(Client().Close());
  const UserOpen freed = OpenAsOrdinaryUser(pty_.slavePath);
  EXPECT_TRUE(freed.plain) << std::strerror(freed.plainErrno);
  EXPECT_TRUE(freed.device) << "the port stayed locked after Close";
}

TEST_F(PtyDevice, OpenRefusesWhatIsNotATerminal) {
  auto device = CreatePlatformSerialDevice();
  EXPECT_FALSE(device->Open("/dev/null"));
  EXPECT_EQ(device->LastOpenFailure(), OpenFailure::kNotSerial);
  EXPECT_EQ(device->LastError().code, ENOTTY);
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(PtyDevice, MasterSeesHangUpOnlyOnceClientAndKeeperAreGone) {
  ASSERT_TRUE(Client().Close());
  EXPECT_EQ(Master().WaitForInput(20), WaitResult::kTimeout);  // the keeper holds the line
  pty_.slaveKeeper.reset();
  EXPECT_EQ(Master().WaitForInput(2000), WaitResult::kHangUp);
  EXPECT_FALSE(Master().LastError().ok());
  uint8_t buf[4];
  EXPECT_EQ(Master().Read(buf, sizeof buf), -1);
}

TEST_F(PtyDevice, WriteGivesUpAtItsTimeoutAndKeepsWhatWasTaken) {
  // Far more than a pseudo-terminal queues while nobody reads the master.
  const auto sent = Pattern(1 << 20);
  const size_t taken = Client().Write(sent.data(), sent.size(), 50);
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, sent.size());
  EXPECT_EQ(Client().LastError().code, ETIMEDOUT);

  const auto got = ReadUpTo(Master(), taken);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
  EXPECT_EQ(got.size(), taken);
  EXPECT_EQ(Master().WaitForInput(20), WaitResult::kTimeout);
}

// --- with threads ---

class PtyDeviceThreaded : public PtyDevice {};

// One device read by one thread and written by another at the same time; the
// master echoes everything back.
TEST_F(PtyDeviceThreaded, FullDuplexOnOneDevice) {
  const auto sent = Pattern(48 * 1024, 11);
  std::atomic<bool> stopEcho{false};
  std::thread echo([&] {
    uint8_t buf[1024];
    while (!stopEcho) {
      const WaitResult r = Master().WaitForInput(-1);
      if (r != WaitResult::kReady) continue;
      const long n = Master().Read(buf, sizeof buf);
      if (n <= 0) continue;
      Master().Write(buf, static_cast<size_t>(n), 5000);
    }
  });
  auto reader = std::async(std::launch::async, [&] {
    std::vector<uint8_t> got;
    uint8_t buf[2048];
    while (got.size() < sent.size()) {
      if (Client().WaitForInput(5000) != WaitResult::kReady) break;
      const long waiting = Client().BytesWaiting();
      if (waiting < 0) break;
      const long n = Client().Read(buf, std::min<size_t>(sizeof buf, size_t(waiting)));
      if (n < 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  });
  size_t written = 0;
  for (size_t off = 0; off < sent.size(); off += 1000) {
    const size_t n = std::min<size_t>(1000, sent.size() - off);
    written += Client().Write(sent.data() + off, n, 5000);
  }
  const auto got = reader.get();
  stopEcho = true;
  Master().CancelWait();
  echo.join();
  EXPECT_EQ(written, sent.size());
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace t42rm::testing
