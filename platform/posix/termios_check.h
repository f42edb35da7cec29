// How a terminal's settings as read back after tcsetattr differ from the ones
// asked for. tcsetattr succeeds when any part took, so every flag the device
// code sets or clears is compared; the first difference is named.
#pragma once

#include <termios.h>

namespace t42rm {

// The flags the device code makes raw: all cleared (or IGNBRK set) by a
// binary line, and compared after every change.
extern const tcflag_t kRawInputOff;
extern const tcflag_t kRawInputOn;
extern const tcflag_t kSoftwareFlow;
extern const tcflag_t kRawOutputOff;
extern const tcflag_t kRawLocalOff;
extern const tcflag_t kParityBits;

struct SettingsCheck {
  bool ctsOutFlow = false;  // asked on: a driver that drops it is not blamed
  // A speed the driver kept is accepted on a device that is not a UART.
  bool speedMayStay = false;
  bool uart = true;  // the device is a UART (it has a baud rate of its own)
};

// nullptr when now holds what asked asked for, else what differs: "speed",
// "character format", "input processing", "output processing", "echo,
// canonical input or signals", "read timing" or "hardware flow control".
const char* SettingsDifference(const termios& asked, const termios& now, const SettingsCheck& check);

}  // namespace t42rm
