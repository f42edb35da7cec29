// Which read-back differences make a line's settings fail: a speed a driver
// kept is accepted only when asked and only on a device without a UART (a USB
// gadget's serial function stays at 9600); everything else always fails.
#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <string>

#include "platform/posix/termios_check.h"

namespace t42rm::testing {
namespace {

// Builds the line the checks ask for: 8 data bits, receiver on, modem lines and breaks ignored,
// every other flag and control character zero.
termios RawLine(speed_t speed) {
  termios t{};
  t.c_cflag = CS8 | CLOCAL | CREAD;
  t.c_iflag = IGNBRK;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return t;
}

struct Case {
  const char* name;
  std::function<void(termios&)> change;  // what the driver did to the read-back
  SettingsCheck check;
  const char* expected;  // nullptr: accepted
};

TEST(SettingsDifference, NamesTheFirstSettingTheDriverDidNotKeep) {
  const SettingsCheck strict;
  // The gadget check allows a kept speed on a device without a UART; each of the next two copies
  // drops one of those conditions, so the speed is accepted only when both hold.
  SettingsCheck gadget;
  gadget.speedMayStay = true;
  gadget.uart = false;
  SettingsCheck uartMayStay = gadget;
  uartMayStay.uart = true;
  SettingsCheck notAskedToStay = gadget;
  notAskedToStay.speedMayStay = false;
  auto kept9600 = [](termios& t) {
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
  };
  const Case cases[] = {
      {"all kept", [](termios&) {}, strict, nullptr},
      {"speed kept by a UART", kept9600, strict, "speed"},
      {"speed kept by a gadget, allowed", kept9600, gadget, nullptr},
      {"speed kept by a UART, allowed for gadgets only", kept9600, uartMayStay, "speed"},
      {"speed kept by a gadget, not allowed", kept9600, notAskedToStay, "speed"},
      {"gadget keeps its speed and turns on parity",
       [&](termios& t) {
         // The allowed 9600 is applied first, so the row shows that accepting the speed does not
         // hide the parity bit that follows it.
         kept9600(t);
         t.c_cflag |= PARENB;
       },
       gadget, "character format"},
      {"seven bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }, gadget,
       "character format"},
      {"XON/XOFF left on", [](termios& t) { t.c_iflag |= IXON; }, gadget, "input processing"},
      {"CR to NL left on", [](termios& t) { t.c_iflag |= ICRNL; }, strict, "input processing"},
      {"NL to CR-NL left on", [](termios& t) { t.c_oflag |= OPOST | ONLCR; }, strict,
       "output processing"},
      {"echo left on", [](termios& t) { t.c_lflag |= ECHO; }, gadget,
       "echo, canonical input or signals"},
      {"VMIN changed", [](termios& t) { t.c_cc[VMIN] = 1; }, strict, "read timing"},
#ifdef CRTSCTS
      {"CTS flow forced on", [](termios& t) { t.c_cflag |= CRTSCTS; }, gadget,
       "hardware flow control"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The asked settings are rebuilt for every row, so each lambda changes a fresh copy and no
    // change carries into the next case.
    const termios asked = RawLine(B115200);
    termios now = asked;
    c.change(now);
    const char* got = SettingsDifference(asked, now, c.check);
    // A null result becomes "(accepted)" so both sides are compared as strings; comparing the raw
    // const char* values would compare addresses.
    EXPECT_EQ(got ? std::string(got) : "(accepted)", c.expected ? c.expected : "(accepted)");
  }
}

}  // namespace
}  // namespace t42rm::testing
