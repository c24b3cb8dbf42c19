// kytflash ports over a port list of the test's own: what it prints for
// none, for ports without a device, for the device, and for names that
// carry control characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cli/port_listing.h"
#include "support/fake_ports.h"
#include "support/recording_log.h"

namespace kyt::cli {
namespace {

// Rewinds first, since the writer leaves the position at the end of what it wrote. Each chunk is
// appended by its byte count, so a NUL byte would be kept, and an empty file gives an empty
// string. It also closes f, so a stream can be read back just once.
std::string ReadBack(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// out and err are compared whole, so the spacing, the * mark and the final newline all count.
struct ListCase {
  const char* name;
  std::vector<PortPair> ports;
  int status;
  std::string out;
  std::string err;
  std::string logLine;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PortsCommand : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortsCommand, ListsThePortsAndSaysWhatIsMissing) {
  const ListCase& c = GetParam();
  test::FakePorts source(c.ports);
  test::LogFixture log;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Stops here when a temporary file could not be made, before a null stream reaches ListPorts.
  ASSERT_TRUE(out != nullptr && err != nullptr);
  EXPECT_EQ(ListPorts(source, log.log, out, err), c.status);
  EXPECT_EQ(ReadBack(out), c.out);
  EXPECT_EQ(ReadBack(err), c.err);
  // The expected list holds one element, so a second log line fails the test as much as a missing
  // one.
  EXPECT_EQ(log.sink.Texts(), std::vector<std::string>{c.logLine});
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, PortsCommand,
    ::testing::Values(
        ListCase{"NoSerialPortAtAll", {}, 3, "", "kytflash: no serial port found\n", "KYT串设备断开"},
        ListCase{"NoDevicePort",
                 {{"ttyS0", "/dev/ttyS0"}},
                 3,
                 "  ttyS0(/dev/ttyS0)\n",
                 "kytflash: no KYT device port among them (none named ttyACM<n>)\n",
                 "KYT串设备断开"},
        ListCase{"DevicePortMarked",
                 {{"ttyS0", "/dev/ttyS0"}, {"ttyACM0", "/dev/ttyACM0"}, {"ttyACM1", "/dev/ttyACM1"}},
                 0,
                 "  ttyS0(/dev/ttyS0)\n* ttyACM0(/dev/ttyACM0)\n  ttyACM1(/dev/ttyACM1)\n",
                 "",
                 "找到KYT串口设备"},
        ListCase{"ControlCharactersEscaped",
                 {{"ttyACM0\n* ttyACM9\x1b[2J", "/dev/ttyACM0"}},
                 0,
                 "* ttyACM0\\n* ttyACM9\\x1b[2J(/dev/ttyACM0)\n",
                 "",
                 "找到KYT串口设备"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllDevicePorts, AreEveryPortNamedTtyAcmInOrder) {
  test::FakePorts source({{"ttyS0", "/dev/ttyS0"}, {"ttyACM2", "/dev/ttyACM2"}, {"ttyACM10", "/dev/ttyACM10"}});
  test::LogFixture log;
  // The result holds device paths, not names, in the order of the source. Sorting by text would
  // put ttyACM10 before ttyACM2.
  EXPECT_EQ(AllDevicePorts(source, log.log), (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyACM10"}));
}

}  // namespace
}  // namespace kyt::cli
