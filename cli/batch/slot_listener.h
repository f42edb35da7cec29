// The line of an idle fixed slot, held open by the station to hear a unit
// announce itself (DevUpgradeQuery or DevBootStart: a unit that wants its
// upgrade). Nothing is ever written to it; it is closed before the slot's
// upgrade opens the port, and opened again once that has ended.
//
// Threads: the station's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace t42rm::cli {

// The code of the first whole device frame in bytes that announces a unit
// (the device's frames end C5 8D and carry their code high byte first).
// `consumed` is how many bytes are done with: up to the end of that frame, or
// all but a possible frame begun at the end.
std::optional<uint16_t> FindAnnouncement(std::span<const uint8_t> bytes, size_t& consumed);

using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

class SlotListener {
 public:
  SlotListener(std::string port, SerialDeviceFactory factory)
      : port_(std::move(port)), factory_(std::move(factory)) {}

  // Opens the line if it is not open (false: cannot now; Error() says why).
  bool Open();
  bool IsOpen() const { return line_ && line_->IsOpen(); }
  // Reads what is waiting: true once a unit has announced itself. A line that
  // has gone away is closed (opened again by the next Open()).
  bool Heard();
  void Close();
  const std::string& Error() const { return error_; }

 private:
  std::string port_;
  SerialDeviceFactory factory_;
  std::unique_ptr<SerialDevice> line_;
  std::vector<uint8_t> held_;
  std::string error_;
};

}  // namespace t42rm::cli
