#include "platform/posix/termios_check.h"

namespace t42rm {

// A binary line: every input, output and local processing the kernel may have
// on by default (a USB adapter just plugged in has IXON, ICRNL, OPOST/ONLCR,
// ECHO, ICANON and ISIG) is off, whatever the device had before. XON/XOFF are
// controlled separately (LineSettings::xonXoff).
const tcflag_t kRawInputOff = BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXANY
#ifdef IUCLC
                              | IUCLC
#endif
#ifdef IMAXBEL
                              | IMAXBEL
#endif
    ;
// A break is a line condition, not a byte of a frame.
const tcflag_t kRawInputOn = IGNBRK;
const tcflag_t kSoftwareFlow = IXON | IXOFF;
const tcflag_t kRawOutputOff = OPOST | ONLCR | OCRNL | ONOCR | ONLRET
#ifdef OLCUC
                               | OLCUC
#endif
#ifdef OFILL
                               | OFILL
#endif
    ;
const tcflag_t kRawLocalOff = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN
#ifdef ECHOCTL
                              | ECHOCTL
#endif
#ifdef ECHOPRT
                              | ECHOPRT
#endif
#ifdef ECHOKE
                              | ECHOKE
#endif
#ifdef XCASE
                              | XCASE
#endif
    ;
#ifdef CMSPAR
const tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
#else
const tcflag_t kParityBits = PARENB | PARODD;
#endif

const char* SettingsDifference(const termios& asked, const termios& now, const SettingsCheck& check) {
  const tcflag_t line = CSIZE | kParityBits | CSTOPB | CLOCAL | CREAD;
  const tcflag_t inputBits = kRawInputOff | kRawInputOn | kSoftwareFlow;
  // A USB gadget's serial function has no baud rate: its driver keeps 9600
  // whatever is asked, and the bytes go at the speed of the USB link.
  const bool speedKept =
      ::cfgetospeed(&now) != ::cfgetospeed(&asked) || ::cfgetispeed(&now) != ::cfgetispeed(&asked);
  if (speedKept && !(check.speedMayStay && !check.uart)) return "speed";
  if ((now.c_cflag & line) != (asked.c_cflag & line)) return "character format";
  if ((now.c_iflag & inputBits) != (asked.c_iflag & inputBits)) return "input processing";
  if ((now.c_oflag & kRawOutputOff) != (asked.c_oflag & kRawOutputOff)) return "output processing";
  if ((now.c_lflag & kRawLocalOff) != (asked.c_lflag & kRawLocalOff))
    return "echo, canonical input or signals";
  if (now.c_cc[VMIN] != asked.c_cc[VMIN] || now.c_cc[VTIME] != asked.c_cc[VTIME])
    return "read timing";
#ifdef CRTSCTS
  if (!check.ctsOutFlow && (now.c_cflag & CRTSCTS) != 0) return "hardware flow control";
#endif
  return nullptr;
}

}  // namespace t42rm
