#include "platform/win32/win32_port_name.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/win32/win32_error.h"

namespace t42rm {
namespace {

struct NameCase {
  const char* typed;
  const char* com;     // ComPortName
  const char* device;  // Win32DevicePath
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, UsersFormsBecomeOneDevicePath) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ComPortName(c.typed), c.com);
  EXPECT_EQ(Win32DevicePath(c.typed), c.device);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(NameCase{"COM3", "COM3", "\\\\.\\COM3"},
                      NameCase{"com12", "COM12", "\\\\.\\COM12"},
                      NameCase{"\\\\.\\COM12", "COM12", "\\\\.\\COM12"},
                      NameCase{"\\\\.\\com255", "COM255", "\\\\.\\COM255"},
                      NameCase{"Com7", "COM7", "\\\\.\\COM7"},
                      // Not COM ports: bare names are devices of other names
                      // (virtual pairs, USB drivers), found in the device
                      // namespace; paths are passed on as typed.
                      NameCase{"COM", "", "\\\\.\\COM"}, NameCase{"COM0", "", "\\\\.\\COM0"},
                      NameCase{"COM03", "", "\\\\.\\COM03"}, NameCase{"COM1x", "", "\\\\.\\COM1x"},
                      NameCase{"COM1234", "", "\\\\.\\COM1234"}, NameCase{"LPT1", "", "\\\\.\\LPT1"},
                      NameCase{"CNCA0", "", "\\\\.\\CNCA0"}, NameCase{"USB_Ser-2", "", "\\\\.\\USB_Ser-2"},
                      NameCase{"\\\\.\\CNCA0", "", "\\\\.\\CNCA0"},
                      NameCase{"C:\\image.qlb", "", "C:\\image.qlb"}, NameCase{"2COM", "", "2COM"},
                      NameCase{"a.b", "", "a.b"}, NameCase{"", "", ""}));

TEST(WindowsErrorTest, KeepsTheCodeAndTheSystemsText) {
  const OsError e = WindowsError("open COM99", 2);  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(e.domain, OsErrorDomain::kWindows);
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.CodeText(), "Windows error 2");
  EXPECT_FALSE(e.message.empty());
  EXPECT_NE(e.message.back(), '\n');
  EXPECT_EQ(e.Describe().rfind("open COM99: ", 0), 0u) << e.Describe();
  // A code the system has no text for still says something.
  EXPECT_FALSE(WindowsError("x", 0x2FFFFFFF).message.empty());
}

}  // namespace
}  // namespace t42rm
