// What OpenPort leaves in the terminal's own settings, read with termios from a
// second handle on the same pseudo-terminal: every flag that would change or
// swallow a byte of the binary protocol, from the kernel's defaults (what a
// USB adapter just plugged in has) and from a line with every such flag on.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "serial/sock_rs232c1.h"
#include "tests/platform/pty_fixture.h"

namespace t42rm::testing {
namespace {

struct Flag {
  const char* name;
  tcflag_t termios::*field;
  tcflag_t bit;
  bool on;  // after OpenPort
};

// Written out here, not taken from the device's own masks.
const Flag kFlagsAfterOpen[] = {
    {"IXON", &termios::c_iflag, IXON, false},
    {"IXOFF", &termios::c_iflag, IXOFF, false},
    {"IXANY", &termios::c_iflag, IXANY, false},
    {"ICRNL", &termios::c_iflag, ICRNL, false},
    {"INLCR", &termios::c_iflag, INLCR, false},
    {"IGNCR", &termios::c_iflag, IGNCR, false},
    {"ISTRIP", &termios::c_iflag, ISTRIP, false},
    {"INPCK", &termios::c_iflag, INPCK, false},
    {"PARMRK", &termios::c_iflag, PARMRK, false},
    {"BRKINT", &termios::c_iflag, BRKINT, false},
    {"IGNBRK", &termios::c_iflag, IGNBRK, true},
    {"OPOST", &termios::c_oflag, OPOST, false},
    {"ONLCR", &termios::c_oflag, ONLCR, false},
    {"OCRNL", &termios::c_oflag, OCRNL, false},
    {"ONLRET", &termios::c_oflag, ONLRET, false},
    {"ECHO", &termios::c_lflag, ECHO, false},
    {"ECHOE", &termios::c_lflag, ECHOE, false},
    {"ECHOK", &termios::c_lflag, ECHOK, false},
    {"ECHONL", &termios::c_lflag, ECHONL, false},
    {"ICANON", &termios::c_lflag, ICANON, false},
    {"ISIG", &termios::c_lflag, ISIG, false},
    {"IEXTEN", &termios::c_lflag, IEXTEN, false},
    {"CLOCAL", &termios::c_cflag, CLOCAL, true},
    {"CREAD", &termios::c_cflag, CREAD, true},
    {"PARENB", &termios::c_cflag, PARENB, false},
    {"CSTOPB", &termios::c_cflag, CSTOPB, false},
#ifdef CRTSCTS
    {"CRTSCTS", &termios::c_cflag, CRTSCTS, false},
#endif
};

class LineFlags : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    // Our own handle, opened before the port takes the line for itself.
    probe_ = ::open(pty_.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe_, 0);
    ASSERT_EQ(port_.InitPort(nullptr, 4096, 4096), 1);
  }
  void TearDown() override {
    if (probe_ >= 0) ::close(probe_);
  }
  termios Read() {
    termios t{};
    EXPECT_EQ(::tcgetattr(probe_, &t), 0);
    return t;
  }
  void ExpectRawAfterOpen() {
    ASSERT_EQ(port_.OpenPort(PortSettings{}, pty_.slavePath), 1)
        << port_.LastOpenError().Describe();
    const termios t = Read();
    for (const Flag& f : kFlagsAfterOpen) {
      EXPECT_EQ((t.*f.field & f.bit) != 0, f.on) << f.name;
    }
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }

  int probe_ = -1;
  sock_rs232c1 port_;
};

TEST_F(LineFlags, ThePairLeavesTheClientsEndAtTheKernelDefaults) {
  // Otherwise every test on a pseudo-terminal would hide a line the tool
  // did not set up itself.
  const termios t = Read();
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & ICRNL, 0u);
  EXPECT_NE(t.c_oflag & OPOST, 0u);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
}

TEST_F(LineFlags, OpenPortMakesAKernelDefaultLineFullyRaw) { ExpectRawAfterOpen(); }

TEST_F(LineFlags, OpenPortMakesALineWithEveryProcessingFlagOnFullyRaw) {
  termios t = Read();
  t.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT;
  t.c_iflag &= ~IGNBRK;
  t.c_oflag |= OPOST | ONLCR | OCRNL | ONLRET;
  t.c_lflag |= ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
  t.c_cflag &= ~CLOCAL;
  t.c_cflag |= CSTOPB;
#ifdef CRTSCTS
  t.c_cflag |= CRTSCTS;
#endif
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  ASSERT_EQ(::tcsetattr(probe_, TCSANOW, &t), 0);
  ExpectRawAfterOpen();
}

}  // namespace
}  // namespace t42rm::testing
