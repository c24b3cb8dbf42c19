// kytflash ports over a port list of the test's own: what it prints for
// none, for ports without a device, for the device, and for names that
// carry control characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/port_listing.h"
#include "support/fake_ports.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt::cli {
namespace {

// Empties a temporary stream into a string and closes it, so a stream can be read back once. The
// rewind is needed because the writes left the position at the end, where fread would return 0 at
// once. Appending by count keeps the text as written, whatever bytes it holds.
std::string ReadBack(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// One port list and what a listing without match rules must give for it: exit status, both output
// streams and the log line, each compared in full.
struct ListCase {
  const char* name;
  std::vector<PortPair> ports;
  int status;
  std::string out;
  std::string err;
  std::string logLine;
};
// GoogleTest finds this by argument lookup and names the case in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PortsCommand : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortsCommand, ListsThePortsAndSaysWhatIsMissing) {
  const ListCase& c = GetParam();
  test::FakePorts source(c.ports);
  test::LogFixture log;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Ends the test before a null stream can reach ListPorts or ReadBack.
  ASSERT_TRUE(out != nullptr && err != nullptr);
  EXPECT_EQ(ListPorts(source, log.log, out, err), c.status);
  EXPECT_EQ(ReadBack(out), c.out);
  EXPECT_EQ(ReadBack(err), c.err);
  // Comparing the whole vector also fails on a second log line, not just on a wrong one.
  EXPECT_EQ(log.sink.Texts(), std::vector<std::string>{c.logLine});
}

// The status is 0 when a port is marked and 3 when none is; the ports found are still listed on
// standard output in the second case. Of ttyACM0 and ttyACM1 just the first gets the star. In the
// last case the name holds a line feed followed by a forged starred row: escaped, it stays one
// row, and the port still counts as a ttyACM one.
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

// The fields are vendor, product id, serial, manufacturer, product, interface and location. The
// two KYT identities share vendor and product id, so it takes the serial or the location to tell
// them apart.
const PortIdentity kKyt1{"2e8a", "000a", "KYT-0001", "KYT Ltd", "KYT Loader", 0, "1-1.4"};
const PortIdentity kKyt2{"2e8a", "000a", "KYT-0002", "KYT Ltd", "KYT Loader", 0, "1-1.5"};
// Carries the awkward values: an empty serial, shown as "-" in the table; an empty product, which
// leaves the manufacturer alone in its brackets; and an escape character. Interface 2 shows up in
// the JSON but not in the table.
const PortIdentity kModem{"1d6b", "0104", "", "Other\x1b[2J", "", 2, "1-1.3"};

// A modem first, two KYT devices after it, and a UART.
std::vector<PortPair> Line() {
  // ttyS0 is given no identity, so its table row ends after the path and its JSON has "usb":null.
  return {{"ttyACM0", "/dev/ttyACM0", kModem}, {"ttyACM1", "/dev/ttyACM1", kKyt1},
          {"ttyACM2", "/dev/ttyACM2", kKyt2}, {"ttyS0", "/dev/ttyS0"}};
}

struct MatchedCase {
  const char* name;
  // Rules for PortMatch::Add, in the form key=value. With none, the match is still passed to
  // ListPorts, and the mark goes by name as if there were no match.
  std::vector<std::string> rules;
  bool json;
  int status;
  std::string out;
  std::string err;
};
void PrintTo(const MatchedCase& c, std::ostream* os) { *os << c.name; }

class PortsWithIdentity : public ::testing::TestWithParam<MatchedCase> {};

TEST_P(PortsWithIdentity, ShowEachIdentityAndMarkTheMatchedPort) {
  const MatchedCase& c = GetParam();
  test::FakePorts source(Line());
  test::LogFixture log;
  PortMatch match;
  for (const std::string& rule : c.rules) {
    std::string why;
    // A rule that is refused stops the test here, with the reason, rather than as a puzzling
    // difference in the output.
    ASSERT_TRUE(match.Add(rule, &why)) << why;
  }
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out != nullptr && err != nullptr);
  EXPECT_EQ(ListPorts(source, log.log, out, err, &match, c.json), c.status);
  EXPECT_EQ(ReadBack(out), c.out);
  EXPECT_EQ(ReadBack(err), c.err);
}

// Rules with different keys must all hold: vid=2e8a fits ttyACM1 and ttyACM2, and serial=KYT-0002
// leaves ttyACM2. Rules with the same key are alternatives, hence the "or" in the last message.
// With vid=2e8a alone both KYT ports fit, yet "device" is true for ttyACM1, the first. When
// nothing matches, the JSON is still complete on standard output and the complaint goes to
// standard error. Table columns are as wide as their widest cell, counted after escaping.
INSTANTIATE_TEST_SUITE_P(
    Kytflash, PortsWithIdentity,
    ::testing::Values(
        MatchedCase{"TableMarksTheFirstByName",
                    {},
                    false,
                    0,
                    "  PORT                   VID:PID    SERIAL    PRODUCT (MANUFACTURER)  LOCATION\n"
                    "* ttyACM0(/dev/ttyACM0)  1d6b:0104  -         (Other\\x1b[2J)          1-1.3\n"
                    "  ttyACM1(/dev/ttyACM1)  2e8a:000a  KYT-0001  KYT Loader (KYT Ltd)    1-1.4\n"
                    "  ttyACM2(/dev/ttyACM2)  2e8a:000a  KYT-0002  KYT Loader (KYT Ltd)    1-1.5\n"
                    "  ttyS0(/dev/ttyS0)\n",
                    ""},
        MatchedCase{"TableMarksTheFirstMatched",
                    {"vid=2e8a", "serial=KYT-0002"},
                    false,
                    0,
                    "  PORT                   VID:PID    SERIAL    PRODUCT (MANUFACTURER)  LOCATION\n"
                    "  ttyACM0(/dev/ttyACM0)  1d6b:0104  -         (Other\\x1b[2J)          1-1.3\n"
                    "  ttyACM1(/dev/ttyACM1)  2e8a:000a  KYT-0001  KYT Loader (KYT Ltd)    1-1.4\n"
                    "* ttyACM2(/dev/ttyACM2)  2e8a:000a  KYT-0002  KYT Loader (KYT Ltd)    1-1.5\n"
                    "  ttyS0(/dev/ttyS0)\n",
                    ""},
        MatchedCase{"JsonGivesEachIdentity",
                    {"vid=2e8a"},
                    true,
                    0,
                    "[{\"port\":\"/dev/ttyACM0\",\"name\":\"ttyACM0\",\"device\":false,\"usb\":{\"vid\":\"1d6b\","
                    "\"pid\":\"0104\",\"serial\":\"\",\"manufacturer\":\"Other\\u001b[2J\",\"product\":\"\",\"interface\":2,"
                    "\"location\":\"1-1.3\"}},"
                    "{\"port\":\"/dev/ttyACM1\",\"name\":\"ttyACM1\",\"device\":true,\"usb\":{\"vid\":\"2e8a\","
                    "\"pid\":\"000a\",\"serial\":\"KYT-0001\",\"manufacturer\":\"KYT Ltd\",\"product\":\"KYT Loader\","
                    "\"interface\":0,\"location\":\"1-1.4\"}},"
                    "{\"port\":\"/dev/ttyACM2\",\"name\":\"ttyACM2\",\"device\":false,\"usb\":{\"vid\":\"2e8a\","
                    "\"pid\":\"000a\",\"serial\":\"KYT-0002\",\"manufacturer\":\"KYT Ltd\",\"product\":\"KYT Loader\","
                    "\"interface\":0,\"location\":\"1-1.5\"}},"
                    "{\"port\":\"/dev/ttyS0\",\"name\":\"ttyS0\",\"device\":false,\"usb\":null}]\n",
                    ""},
        MatchedCase{"NoneMatched",
                    {"serial=KYT-0009", "serial=KYT-0008"},
                    true,
                    3,
                    "[{\"port\":\"/dev/ttyACM0\",\"name\":\"ttyACM0\",\"device\":false,\"usb\":{\"vid\":\"1d6b\","
                    "\"pid\":\"0104\",\"serial\":\"\",\"manufacturer\":\"Other\\u001b[2J\",\"product\":\"\",\"interface\":2,"
                    "\"location\":\"1-1.3\"}},"
                    "{\"port\":\"/dev/ttyACM1\",\"name\":\"ttyACM1\",\"device\":false,\"usb\":{\"vid\":\"2e8a\","
                    "\"pid\":\"000a\",\"serial\":\"KYT-0001\",\"manufacturer\":\"KYT Ltd\",\"product\":\"KYT Loader\","
                    "\"interface\":0,\"location\":\"1-1.4\"}},"
                    "{\"port\":\"/dev/ttyACM2\",\"name\":\"ttyACM2\",\"device\":false,\"usb\":{\"vid\":\"2e8a\","
                    "\"pid\":\"000a\",\"serial\":\"KYT-0002\",\"manufacturer\":\"KYT Ltd\",\"product\":\"KYT Loader\","
                    "\"interface\":0,\"location\":\"1-1.5\"}},"
                    "{\"port\":\"/dev/ttyS0\",\"name\":\"ttyS0\",\"device\":false,\"usb\":null}]\n",
                    "kytflash: no port among them matches serial=KYT-0009 or serial=KYT-0008\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllDevicePorts, WithAMatchAreTheMatchedOnesWhateverTheirName) {
  std::vector<PortPair> ports = Line();
  // A matching identity under a name that is not ttyACM<n>: the rules must find it, and the choice
  // by name must pass it over.
  ports.push_back({"ttyUSB0", "/dev/ttyUSB0", kKyt2});
  test::FakePorts source(ports);
  test::LogFixture log;
  PortMatch match;
  std::string why;
  ASSERT_TRUE(match.Add("vid=2e8a", &why));
  ASSERT_TRUE(match.Add("pid=000a", &why));
  EXPECT_EQ(AllDevicePorts(source, log.log, &match),
            (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyUSB0"}));
  // Without a match the name decides, so the modem on ttyACM0 comes in and ttyUSB0 drops out.
  EXPECT_EQ(AllDevicePorts(source, log.log),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2"}));
  const auto identities = PortIdentities(source);
  EXPECT_EQ(identities.at("/dev/ttyACM1"), std::optional<PortIdentity>(kKyt1));
  // at() throws for an unknown key, so this also shows that a port without an identity has an
  // entry, holding nullopt.
  EXPECT_EQ(identities.at("/dev/ttyS0"), std::nullopt);
}

// --port by a link (/dev/serial/by-id/...) is the listed port it leads to.
TEST(PortIdentities, FindAPortGivenByALink) {
  // /dev/null stands in for the device because the link below needs a target that exists on the
  // machine running the test.
  test::FakePorts source({{"ttyACM0", "/dev/null", kKyt1}, {"ttyS0", "/dev/ttyS0"}});
  const auto identities = PortIdentities(source);
  const test::TempDir dir;
  const std::filesystem::path link = dir.path() / "usb-KYT_Loader_KYT-0001-if00";
  std::filesystem::create_symlink("/dev/null", link);
  EXPECT_EQ(IdentityOf(identities, "/dev/null"), std::optional<PortIdentity>(kKyt1));
  EXPECT_EQ(IdentityOf(identities, link.string()), std::optional<PortIdentity>(kKyt1));
  EXPECT_EQ(IdentityOf(identities, "/dev/ttyS0"), std::nullopt);
  // A path that is not listed gives nullopt, the same answer as the listed ttyS0 without an
  // identity; the caller can't tell the two apart by it.
  EXPECT_EQ(IdentityOf(identities, "/dev/zero"), std::nullopt);
}

// Unlike ListPorts, which marks one port, this returns all that fit. Sorting the paths as plain
// text would put ttyACM10 before ttyACM2.
TEST(AllDevicePorts, AreEveryPortNamedTtyAcmInOrder) {
  test::FakePorts source({{"ttyS0", "/dev/ttyS0"}, {"ttyACM2", "/dev/ttyACM2"}, {"ttyACM10", "/dev/ttyACM10"}});
  test::LogFixture log;
  EXPECT_EQ(AllDevicePorts(source, log.log), (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyACM10"}));
}

}  // namespace
}  // namespace kyt::cli
