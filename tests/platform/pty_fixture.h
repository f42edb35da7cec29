// A pseudo-terminal pair per test, and small helpers to move bytes across it.
#pragma once

#include <gtest/gtest.h>

#include "platform/posix/pseudo_terminal.h"
#include "platform/serial_device.h"
#include "tests/support/serial_bytes.h"

namespace t42rm::testing {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OsError error;
    ASSERT_TRUE(OpenPseudoTerminal(pty_, error)) << error.Describe();
    ASSERT_TRUE(pty_.master && pty_.master->IsOpen());
    ASSERT_FALSE(pty_.slavePath.empty());
  }
  SerialDevice& Master() { return *pty_.master; }

  PseudoTerminal pty_;
};

}  // namespace t42rm::testing
