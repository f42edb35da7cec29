// `station --port A --port B ...` (or --fixed with a pattern): a bench whose
// adapters stay in the fixture while the units change. Each port is a slot,
// numbered from 1. A slot's upgrade starts when the operator arms it (its
// number, or Enter for every finished slot) or when a unit announces itself
// on it (DevUpgradeQuery or DevBootStart) while no upgrade runs there. A
// finished slot stays finished until then: a unit that stays plugged is
// never upgraded twice. Ends on Ctrl-C with the tally, as the hot-plug
// station does.
#pragma once

#include <string>
#include <vector>

#include "cli/batch/batch_setup.h"
#include "cli/batch/batch_view.h"
#include "platform/key_input.h"
#include "platform/console.h"
#include "cli/batch/slot_listener.h"
#include "cli/batch/station.h"

namespace t42rm::cli {

struct FixedSlots {
  std::vector<std::string> ports;  // the slots given, in order
  // Ports matching it (each poll) are slots too, numbered as they appear.
  std::string pattern;
};

int RunFixedStation(const BatchOptions& options, const FixedSlots& slots, PortSource& ports,
                    KeySource& keys, const SerialDeviceFactory& lines, BatchView& view,
                    InterruptWatcher& interrupt, StationTiming timing = {});

}  // namespace t42rm::cli
