// A port's USB identity from what udev says of its tty's USB interface and
// device, and from the Windows registry's names of USB device instances.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/port_list.h"

namespace kyt::platform {
namespace {

struct SysfsCase {
  const char* name;
  UsbSysfs sysfs;
  std::optional<PortIdentity> identity;
};
void PrintTo(const SysfsCase& c, std::ostream* os) { *os << c.name; }

class FromUdev : public ::testing::TestWithParam<SysfsCase> {};

TEST_P(FromUdev, GivesTheIdentityOrNone) {
  const SysfsCase& c = GetParam();
  EXPECT_EQ(IdentityFromUsbSysfs(c.sysfs), c.identity);
}

const std::map<std::string, std::string> kKytDevice = {
    {"idVendor", "2E8A"}, {"idProduct", "000a"}, {"serial", "E6614C311B4A"},
    {"manufacturer", "KYT Ltd"}, {"product", "KYT Loader"}};

INSTANTIATE_TEST_SUITE_P(
    Identity, FromUdev,
    ::testing::Values(
        SysfsCase{"Whole", {"1-1.4", kKytDevice, "1-1.4:1.0", {{"bInterfaceNumber", "00"}}},
                  PortIdentity{"2e8a", "000a", "E6614C311B4A", "KYT Ltd", "KYT Loader", 0, "1-1.4"}},
        SysfsCase{"SecondInterfaceInHex",
                  {"3-2", kKytDevice, "3-2:1.10", {{"bInterfaceNumber", "0a"}}},
                  PortIdentity{"2e8a", "000a", "E6614C311B4A", "KYT Ltd", "KYT Loader", 10, "3-2"}},
        SysfsCase{"NoSerialNoStrings",
                  {"2-1", {{"idVendor", "1a86"}, {"idProduct", "7523"}}, "", {}},
                  PortIdentity{"1a86", "7523", "", "", "", std::nullopt, "2-1"}},
        SysfsCase{"SpacesAndLineEndAroundValues",
                  {"1-2", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"product", " FT232R USB UART \n"}}, "1-2:1.0",
                   {{"bInterfaceNumber", "00\n"}}},
                  PortIdentity{"0403", "6001", "", "", "FT232R USB UART", 0, "1-2"}},
        SysfsCase{"LocationFromTheInterfaceName",
                  {"", {{"idVendor", "0403"}, {"idProduct", "6001"}}, "1-7.3:1.1", {{"bInterfaceNumber", "01"}}},
                  PortIdentity{"0403", "6001", "", "", "", 1, "1-7.3"}},
        SysfsCase{"BadInterfaceNumberIsLeftOut",
                  {"1-1", {{"idVendor", "0403"}, {"idProduct", "6001"}}, "1-1:1.0", {{"bInterfaceNumber", "zz"}}},
                  PortIdentity{"0403", "6001", "", "", "", std::nullopt, "1-1"}},
        SysfsCase{"NoVendorId", {"1-1", {{"idProduct", "6001"}}, "", {}}, std::nullopt},
        SysfsCase{"ShortProductId", {"1-1", {{"idVendor", "0403"}, {"idProduct", "601"}}, "", {}}, std::nullopt},
        SysfsCase{"VendorIdNotHex", {"1-1", {{"idVendor", "04g3"}, {"idProduct", "6001"}}, "", {}}, std::nullopt},
        SysfsCase{"NothingAtAll", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct InstanceCase {
  const char* name;
  const char* path;
  std::optional<UsbInstance> instance;
  std::string serial;
};
void PrintTo(const InstanceCase& c, std::ostream* os) { *os << c.name; }

class FromRegistry : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(FromRegistry, ParsesTheInstancePath) {
  const InstanceCase& c = GetParam();
  const std::optional<UsbInstance> u = ParseUsbInstance(c.path);
  ASSERT_EQ(u.has_value(), c.instance.has_value());
  if (!u) return;
  EXPECT_EQ(u->vid, c.instance->vid);
  EXPECT_EQ(u->pid, c.instance->pid);
  EXPECT_EQ(u->interfaceNumber, c.instance->interfaceNumber);
  EXPECT_EQ(u->instance, c.instance->instance);
  EXPECT_EQ(u->serial(), c.serial);
}

INSTANTIATE_TEST_SUITE_P(
    Identity, FromRegistry,
    ::testing::Values(
        InstanceCase{"CompositeInterface", "USB\\VID_2E8A&PID_000A&MI_00\\6&2c1d5b0&0&0000",
                     UsbInstance{"2e8a", "000a", 0, "6&2c1d5b0&0&0000"}, ""},
        InstanceCase{"SerialNumberAsInstance", "USB\\VID_0403&PID_6001\\A50285BI",
                     UsbInstance{"0403", "6001", std::nullopt, "A50285BI"}, "A50285BI"},
        InstanceCase{"WithoutTheUsbPart", "VID_2e8a&PID_000b\\KYT-0002", UsbInstance{"2e8a", "000b", std::nullopt, "KYT-0002"},
                     "KYT-0002"},
        InstanceCase{"LowerCaseAndSecondInterface", "usb\\vid_1234&pid_abcd&mi_02\\7&1&0&0002",
                     UsbInstance{"1234", "abcd", 2, "7&1&0&0002"}, ""},
        InstanceCase{"RevisionAfterTheIds", "USB\\VID_0403&PID_6001&REV_0600\\A1",
                     UsbInstance{"0403", "6001", std::nullopt, "A1"}, "A1"},
        InstanceCase{"NoInstance", "USB\\VID_0403&PID_6001", std::nullopt, ""},
        InstanceCase{"EmptyInstance", "USB\\VID_0403&PID_6001\\", std::nullopt, ""},
        InstanceCase{"NoProductId", "USB\\VID_0403\\A1", std::nullopt, ""},
        InstanceCase{"ProductBeforeVendor", "USB\\PID_6001&VID_0403\\A1", std::nullopt, ""},
        InstanceCase{"ShortVendorId", "USB\\VID_403&PID_6001\\A1", std::nullopt, ""},
        InstanceCase{"BadInterface", "USB\\VID_0403&PID_6001&MI_0G\\6&1&0&0000", std::nullopt, ""},
        InstanceCase{"NotUsb", "ACPI\\PNP0501\\1", std::nullopt, ""},
        InstanceCase{"DeeperPath", "USB\\VID_0403&PID_6001\\A1\\B2", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryDeviceText, IsWhatFollowsTheLastSemicolon) {
  EXPECT_EQ(RegistryDeviceText("@oem3.inf,%kyt.desc%;KYT Loader"), "KYT Loader");
  EXPECT_EQ(RegistryDeviceText("@usbser.inf,%a%;b;USB Serial Device"), "USB Serial Device");
  EXPECT_EQ(RegistryDeviceText("KYT Ltd"), "KYT Ltd");
  EXPECT_EQ(RegistryDeviceText(""), "");
}

}  // namespace
}  // namespace kyt::platform
