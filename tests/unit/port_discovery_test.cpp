#include "serial/port_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_ports.h"
#include "support/recording_log.h"
#include "support/upgrade_fakes.h"

namespace kyt {
namespace {

using Entries = std::vector<std::string>;

class FakeView : public PortListView {
 public:
  void SetPortEntries(const std::vector<std::string>& e) override { entries = e; }
  // The index is checked against the entries held at this moment, so the entries must be set
  // before the selection; otherwise a good index can end up as -1.
  void SelectPort(int i) override { selected = i >= 0 && i < static_cast<int>(entries.size()) ? i : -1; }
  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    boxes.push_back(std::string(text) + "|" + std::string(caption));
    // Runs inside the call, as events do while a modal box is open, which lets a test re-enter
    // discovery halfway through a run.
    if (whileBoxShown) whileBoxShown();
  }
  Entries entries;
  int selected = -1;
  std::vector<std::string> boxes;
  std::function<void()> whileBoxShown;
};

// The discovery is declared last because it is built from the other members: they are constructed
// before it and destroyed after it.
struct Discovery {
  test::LogFixture fx;
  test::FakePorts source;
  FakeView view;
  test::RecordingLink link;
  PortDiscovery discovery{source, view, fx.log, link};
};

TEST(PortDiscovery, Runs) {
  struct Case {
    const char* name;
    std::vector<PortPair> ports;
    Entries entries;
    int selected;
    std::optional<std::string> devicePort;
    std::vector<std::string> log;
    int boxes;
  };
  // With no device among the ports, row 0 is still selected; -1 appears only for an empty list.
  // Rejected ports take no row, so in the case with five bad names the device, seventh in the
  // source, is selected as index 1.
  const Case cases[] = {
      {"no ports", {}, {}, -1, std::nullopt, {"KYT串设备断开"}, 0},
      {"a serial port, then the device's",
       {{"/sys/class/tty/ttyS0", "/dev/ttyS0"}, {"/sys/class/tty/ttyACM0", "/dev/ttyACM0"}},
       {"ttyS0(/dev/ttyS0)", "ttyACM0(/dev/ttyACM0)"}, 1, "/dev/ttyACM0", {"找到KYT串口设备"}, 0},
      {"two device ports: the first wins",
       {{"ttyACM3", "/dev/ttyACM3"}, {"ttyACM0", "/dev/ttyACM0"}},
       {"ttyACM3(/dev/ttyACM3)", "ttyACM0(/dev/ttyACM0)"}, 0, "/dev/ttyACM3", {"找到KYT串口设备"}, 0},
      {"marker anywhere in the name", {{"x/xttyACMy", "/dev/serial/by-id/kyt"}},
       {"xttyACMy(/dev/serial/by-id/kyt)"}, 0, "/dev/serial/by-id/kyt", {"找到KYT串口设备"}, 0},
      {"the marker is case-sensitive", {{"ttyacm0", "/dev/ttyacm0"}, {"ttyUSB0", "/dev/ttyUSB0"}},
       {"ttyacm0(/dev/ttyacm0)", "ttyUSB0(/dev/ttyUSB0)"}, 0, std::nullopt, {"KYT串设备断开"}, 0},
      {"bad port names between good ones",
       {{"ttyS0", "/dev/ttyS0"}, {"ttyACM9", "ttyACM9"}, {"ttyACM8", "/tmp/ttyACM8"},
        {"ttyACM7", "/dev/../tmp/x"}, {"ttyACM6", ""}, {"ttyACM5", "/dev/"}, {"ttyACM0", "/dev/ttyACM0"}},
       {"ttyS0(/dev/ttyS0)", "ttyACM0(/dev/ttyACM0)"}, 1, "/dev/ttyACM0", {"找到KYT串口设备"}, 5},
      {"a device path without a slash names itself", {{"ttyACM1", "/dev/ttyACM1"}},
       {"ttyACM1(/dev/ttyACM1)"}, 0, "/dev/ttyACM1", {"找到KYT串口设备"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discovery d;
    d.source.ports = c.ports;
    d.discovery.EnumerateSerialPorts();
    EXPECT_EQ(d.view.entries, c.entries);
    EXPECT_EQ(d.view.selected, c.selected);
    EXPECT_EQ(d.discovery.DevicePortName(), c.devicePort);
    EXPECT_EQ(d.fx.sink.Texts(), c.log);
    EXPECT_EQ(d.view.boxes.size(), static_cast<std::size_t>(c.boxes));
    for (const std::string& b : d.view.boxes) EXPECT_EQ(b, "串口信息错误|tips");
  }
}

// With a rule on the USB identity, the device's port is the first it holds:
// not the first ttyACM (another maker's board), and never a port without
// identity, whatever its name.
TEST(PortDiscovery, AMatchChoosesTheDevicePortByItsIdentity) {
  const PortIdentity board{"16c0", "05e1", "B-1", "Other Works", "Board", 0, "1-1"};
  const PortIdentity kyt{"2e8a", "000a", "KYT-1", "KYT Ltd", "KYT Loader", 0, "1-2"};
  Discovery d;
  d.source.ports = {{"ttyACM0", "/dev/ttyACM0", board}, {"ttyS0", "/dev/ttyS0"}, {"ttyACM1", "/dev/ttyACM1", kyt}};
  PortMatch match;
  std::string why;
  ASSERT_TRUE(match.Add("vid=2e8a", &why));
  d.discovery.SetMatch(&match);
  d.discovery.EnumerateSerialPorts();
  EXPECT_EQ(d.discovery.DevicePortName(), "/dev/ttyACM1");
  EXPECT_EQ(d.view.selected, 2);
  EXPECT_EQ(d.discovery.table().rows[2].usb, kyt);
  EXPECT_EQ(d.discovery.table().rows[1].usb, std::nullopt);
  // The KYT device unplugged: the board is no device port, the link closes.
  d.link.open = true;
  d.source.ports.pop_back();
  d.discovery.EnumerateSerialPorts();
  EXPECT_EQ(d.discovery.DevicePortName(), std::nullopt);
  EXPECT_FALSE(d.link.IsOpen());
  EXPECT_EQ(d.fx.sink.Texts(), (std::vector<std::string>{"找到KYT串口设备", "KYT串设备断开"}));
}

TEST(PortDiscovery, UnplugWhileConnectedClosesTheLink) {
  Discovery d;
  d.source.ports = {{"ttyACM0", "/dev/ttyACM0"}};
  d.discovery.EnumerateSerialPorts();
  // Opened only after the device was found, so the second run, whose list no longer has it, is
  // what closes the link.
  d.link.open = true;
  d.source.ports = {{"ttyS0", "/dev/ttyS0"}};
  d.discovery.EnumerateSerialPorts();
  EXPECT_FALSE(d.link.IsOpen());
  EXPECT_EQ(d.fx.sink.Texts(), (std::vector<std::string>{"找到KYT串口设备", "KYT串设备断开"}));
  EXPECT_EQ(d.discovery.DevicePortName(), std::nullopt);
}

TEST(PortDiscovery, ARunThatFindsTheDeviceLeavesTheLinkAlone) {
  Discovery d;
  d.source.ports = {{"ttyACM0", "/dev/ttyACM0"}};
  d.link.open = true;
  d.discovery.EnumerateSerialPorts();
  d.discovery.EnumerateSerialPorts();
  EXPECT_TRUE(d.link.IsOpen());
  // The count also catches a link that was closed and opened again, which IsOpen alone would miss.
  EXPECT_EQ(d.link.closes, 0);
}

TEST(PortDiscovery, RunAskedForWhileTheErrorBoxIsShownRunsOnceAfterwards) {
  Discovery d;
  d.source.ports = {{"bad", "COM3"}, {"ttyACM0", "/dev/ttyACM0"}};
  int nested = 0;
  d.view.whileBoxShown = [&] {
    // Only the first box asks for more runs; a later one would otherwise ask again from inside
    // itself.
    if (nested++ == 0) {
      // Hot-plug events arrive while the box is shown, twice.
      EXPECT_EQ(d.discovery.DevicePortName(), std::nullopt) << "no half-built table";
      d.discovery.EnumerateSerialPorts();
      d.discovery.EnumerateSerialPorts();
      EXPECT_EQ(d.discovery.runs(), 0u) << "nothing runs inside the box";
      // The bad port goes before the postponed run starts, so that run shows no box. A second box
      // would mean it had worked from the old list.
      d.source.ports = {{"ttyACM0", "/dev/ttyACM0"}};
    }
  };
  d.discovery.EnumerateSerialPorts();
  // Two requests made during the box merge into one: the interrupted run finishes, then one more
  // follows, each logging that the device was found.
  EXPECT_EQ(d.discovery.runs(), 2u);
  EXPECT_EQ(d.view.boxes.size(), 1u);
  EXPECT_EQ(d.fx.sink.Texts(), (std::vector<std::string>{"找到KYT串口设备", "找到KYT串口设备"}));
}

TEST(PortDiscovery, TableHoldsAt256Rows) {
  Discovery d;
  for (int i = 0; i < 300; ++i) d.source.ports.push_back({"ttyS" + std::to_string(i), "/dev/ttyS" + std::to_string(i)});
  // The device is the 301st port, beyond the last row the table takes, so it is dropped with the
  // other surplus ports and not found.
  d.source.ports.push_back({"ttyACM0", "/dev/ttyACM0"});
  d.discovery.EnumerateSerialPorts();
  EXPECT_EQ(d.discovery.table().rows.size(), SERIAL_PORT_ROWS);
  EXPECT_EQ(d.view.entries.size(), SERIAL_PORT_ROWS);
  EXPECT_EQ(d.discovery.DevicePortName(), std::nullopt);
}

// The serial map of Windows: \Device\<driver name> = COM<n>.
TEST(PortDiscovery, WindowsSerialMap) {
  struct Case {
    const char* name;
    std::vector<PortPair> ports;
    Entries entries;
    std::optional<std::string> devicePort;
    int boxes;
  };
  // The lower-case usbser001 is passed over, so COM5 in the second row wins. Entries show the port
  // name as it was read, not as listed: "COM 7" becomes COM7 and "COM5x" becomes COM5.
  const Case cases[] = {
      {"a serial port, then the device's",
       {{"\\Device\\Serial0", "COM1"}, {"\\Device\\USBSER000", "COM3"}},
       {"Serial0(COM1)", "USBSER000(COM3)"}, "COM3", 0},
      {"the first device port wins; the marker anywhere, case-sensitive",
       {{"\\Device\\usbser001", "COM4"}, {"\\Device\\xUSBSERy", "COM5"}, {"\\Device\\USBSER000", "COM6"}},
       {"usbser001(COM4)", "xUSBSERy(COM5)", "USBSER000(COM6)"}, "COM5", 0},
      {"port numbers as COM%d reads them",
       {{"\\Device\\A", "COM10"}, {"\\Device\\B", "COM 7"}, {"\\Device\\USBSER000", "COM5x"}},
       {"A(COM10)", "B(COM7)", "USBSER000(COM5)"}, "COM5", 0},
      {"bad data between good ones: a box each, no row",
       {{"\\Device\\Serial0", "COM1"}, {"\\Device\\USBSER001", "com3"}, {"\\Device\\USBSER002", "CNCA0"},
        {"\\Device\\USBSER003", ""}, {"\\Device\\USBSER000", "COM3"}},
       {"Serial0(COM1)", "USBSER000(COM3)"}, "COM3", 3},
      {"a Linux path is no Windows port", {{"\\Device\\USBSER000", "/dev/ttyACM0"}}, {}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discovery d;
    // Must be set before enumerating, as it decides which port names are accepted: COM3 is refused
    // in the tests that leave it alone, and /dev/ttyACM0 is refused here.
    d.source.portNaming = &WINDOWS_PORT_NAMING;
    d.source.ports = c.ports;
    d.discovery.EnumerateSerialPorts();
    EXPECT_EQ(d.view.entries, c.entries);
    EXPECT_EQ(d.discovery.DevicePortName(), c.devicePort);
    EXPECT_EQ(d.view.boxes.size(), static_cast<std::size_t>(c.boxes));
  }
}

TEST(ComPortNameOf, ReadsComAndAnInteger) {
  // After an exact "COM", blanks and a sign may come before the digits, and reading stops at the
  // first other character. The number is printed afresh, so COM007 gives COM7 and COM+2 gives
  // COM2. 2147483647 is the largest 32-bit int; one more gives no port instead of wrapping round.
  const struct {
    const char* listed;
    std::optional<std::string> port;
  } cases[] = {
      {"COM3", "COM3"},        {"COM10", "COM10"},        {"COM 7", "COM7"},
      {"COM\t 8", "COM8"},     {"COM5x", "COM5"},         {"COM007", "COM7"},
      {"COM+2", "COM2"},       {"COM-1", "COM-1"},        {"COM2147483647", "COM2147483647"},
      {"COM", std::nullopt},   {"COM x", std::nullopt},   {"com3", std::nullopt},
      {" COM3", std::nullopt}, {"CNCA0", std::nullopt},   {"", std::nullopt},
      {"COM-", std::nullopt},  {"COM2147483648", std::nullopt},
      {"COM99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ComPortNameOf(c.listed), c.port) << c.listed;
}

TEST(IsValidPortName, OnlyPlainPathsUnderDev) {
  for (const char* good : {"/dev/ttyACM0", "/dev/pts/3", "/dev/serial/by-id/usb-KYT_x-if00"}) {
    EXPECT_TRUE(IsValidPortName(good)) << good;
  }
  // The prefix must be "/dev/" with its slash, which is why /devices/ttyS0 fails. Empty, "." and
  // ".." parts are refused, so a name can't climb out of /dev.
  for (const char* bad : {"", "COM3", "ttyACM0", "/dev/", "/dev", "/tmp/ttyACM0", "/dev/../etc/passwd",
                          "/dev/./ttyS0", "/dev//ttyS0", "/dev/pts/", "dev/ttyS0", "/devices/ttyS0"}) {
    EXPECT_FALSE(IsValidPortName(bad)) << bad;
  }
}

TEST(NaturalLess, NumbersCompareByValue) {
  // Digit runs compare as numbers, so ttyS2 sorts before ttyS10, which plain string order would
  // reverse. ttyS2 and ttyS02 have the same value, and here they keep their input order.
  std::vector<std::string> names = {"ttyS10", "ttyACM10", "ttyS2", "ttyACM2", "ttyACM0", "ttyUSB1", "ttyS02"};
  std::stable_sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyACM2", "ttyACM10", "ttyS2", "ttyS02", "ttyS10", "ttyUSB1"}));
}

}  // namespace
}  // namespace kyt
