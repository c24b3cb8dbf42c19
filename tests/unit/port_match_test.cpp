// Which ports --match takes for the device's: the rules as given, against
// identities and ports without one.
#include "serial/port_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kyt {
namespace {

// kKyt1 and kKyt2 differ only in serial and location, so a rule on vid, pid or manufacturer takes
// both while a serial or location rule takes one. kModem shares no field with either.
const PortIdentity kKyt1{"2e8a", "000a", "KYT-0001", "KYT Ltd", "KYT Loader", 0, "1-1.4"};
const PortIdentity kKyt2{"2e8a", "000a", "KYT-0002", "KYT Ltd", "KYT Loader", 0, "1-1.5"};
const PortIdentity kModem{"1d6b", "0104", "MODEM-9", "Other GmbH", "Modem", 2, "1-1.3"};

struct MatchCase {
  const char* name;
  std::vector<std::string> rules;
  // Read by index in step with `ports` in the test body, so each case needs four entries in that
  // order; the loop checks no bounds.
  std::vector<bool> held;  // for kKyt1, kKyt2, kModem, a port without identity
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase. A failing case is then shown by its name.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, HoldsForTheIdentitiesAskedFor) {
  const MatchCase& c = GetParam();
  PortMatch match;
  for (const std::string& rule : c.rules) {
    std::string why;
    // Ends the case at a rule that does not parse: the verdicts below would otherwise be about a
    // different set of rules.
    ASSERT_TRUE(match.Add(rule, &why)) << rule << ": " << why;
  }
  const std::vector<std::optional<PortIdentity>> ports = {kKyt1, kKyt2, kModem, std::nullopt};
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(match.Matches(ports[i]), c.held[i]) << "port " << i;
}

// Values for the same key are alternatives, while different keys must hold together. In
// EitherSerialAndTheVendor kModem has a wanted serial but vid 1d6b, and kKyt2 has the vid but
// neither serial, which leaves kKyt1. Ids are compared after normalising, so 0x2E8A meets 2e8a and
// A meets 000a; text values are compared exactly. The port without identity fails in every row.
INSTANTIATE_TEST_SUITE_P(
    Rules, Match,
    ::testing::Values(MatchCase{"Serial", {"serial=KYT-0002"}, {false, true, false, false}},
                      MatchCase{"VendorAndProduct", {"vid=2e8a", "pid=000a"}, {true, true, false, false}},
                      MatchCase{"IdsInAnyCaseWith0xAndShort", {"vid=0x2E8A", "pid=A"}, {true, true, false, false}},
                      MatchCase{"SameKeyAgainIsEither", {"serial=KYT-0001", "serial=MODEM-9"}, {true, false, true, false}},
                      MatchCase{"OtherKeysMustAllHold", {"vid=2e8a", "serial=MODEM-9"}, {false, false, false, false}},
                      MatchCase{"EitherSerialAndTheVendor",
                                {"serial=KYT-0001", "vid=2e8a", "serial=MODEM-9"},
                                {true, false, false, false}},
                      MatchCase{"Manufacturer", {"manufacturer=KYT Ltd"}, {true, true, false, false}},
                      MatchCase{"ProductIsExact", {"product=KYT"}, {false, false, false, false}},
                      MatchCase{"TextIsCaseSensitive", {"serial=kyt-0001"}, {false, false, false, false}},
                      MatchCase{"Location", {"location=1-1.5"}, {false, true, false, false}},
                      MatchCase{"ValueWithAnEqualsSign", {"product=a=b"}, {false, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cases follow the order in which a rule can fail: no equals sign, an unknown key, then a bad
// value. Keys are case-sensitive, hence the refusal of Serial; 0x alone has no digits left, and a
// sign is not a digit. Messages are compared in full, so rewording one means changing it here too.
TEST(Match, BadRulesSayWhy) {
  const struct {
    const char* rule;
    const char* why;
  } cases[] = {
      {"serial", "--match needs KEY=VALUE (keys: vid, pid, serial, manufacturer, product, location)"},
      {"=x", "--match: unknown key '' (keys: vid, pid, serial, manufacturer, product, location)"},
      {"Serial=x", "--match: unknown key 'Serial' (keys: vid, pid, serial, manufacturer, product, location)"},
      {"vid=", "--match vid= needs 1 to 4 hex digits, not ''"},
      {"vid=0x", "--match vid= needs 1 to 4 hex digits, not '0x'"},
      {"pid=12345", "--match pid= needs 1 to 4 hex digits, not '12345'"},
      {"pid=-1", "--match pid= needs 1 to 4 hex digits, not '-1'"},
      {"serial=", "--match serial= needs a value"},
  };
  for (const auto& c : cases) {
    PortMatch match;
    std::string why;
    EXPECT_FALSE(match.Add(c.rule, &why)) << c.rule;
    EXPECT_EQ(why, c.why) << c.rule;
    // A refused rule leaves nothing behind. A half-added one would make the match non-empty and
    // switch IsDevicePort from names to identities.
    EXPECT_TRUE(match.empty()) << c.rule;
  }
}

TEST(Match, DevicePortsWithoutARuleAreNamedByTheDriver) {
  PortMatch none;
  EXPECT_TRUE(IsDevicePort("ttyACM0", "ttyACM", std::nullopt, nullptr));
  // An empty PortMatch counts the same as a null pointer: the name prefix decides, and the foreign
  // identity of kModem is not looked at.
  EXPECT_TRUE(IsDevicePort("ttyACM0", "ttyACM", kModem, &none));
  EXPECT_FALSE(IsDevicePort("ttyUSB0", "ttyACM", kKyt1, nullptr));
  PortMatch kyt;
  std::string why;
  ASSERT_TRUE(kyt.Add("vid=2e8a", &why));
  // With a rule, the identity alone decides, whatever the name.
  EXPECT_TRUE(IsDevicePort("ttyUSB0", "ttyACM", kKyt1, &kyt));
  EXPECT_FALSE(IsDevicePort("ttyACM0", "ttyACM", kModem, &kyt));
  // The name fits the driver, but a port without identity cannot meet a rule.
  EXPECT_FALSE(IsDevicePort("ttyACM0", "ttyACM", std::nullopt, &kyt));
}

TEST(Match, DescribesWhatIsAskedForByKey) {
  PortMatch match;
  std::string why;
  // Added as serial, vid, serial, yet described with vid first: the text is grouped by key and not
  // by order of adding. Values of one key are joined with "or", and the id comes out in lower
  // case.
  for (const char* rule : {"serial=A", "vid=2E8A", "serial=B"}) ASSERT_TRUE(match.Add(rule, &why));
  EXPECT_EQ(match.Describe(), "vid=2e8a, serial=A or serial=B");
}

TEST(UsbJson, GivesEveryFieldEscapedOrNull) {
  EXPECT_EQ(UsbJson(std::nullopt), "null");
  // One field for each kind of trouble: a quote and a newline, a backslash, text outside ASCII
  // that passes through as it is, and a missing interface number. The missing number becomes null,
  // whereas interface 0 of kKyt1 must still print as 0.
  PortIdentity odd{"2e8a", "000a", "S\"1\n", "KYT\\Ltd", "固件", std::nullopt, "1-1"};
  EXPECT_EQ(UsbJson(kKyt1), "{\"vid\":\"2e8a\",\"pid\":\"000a\",\"serial\":\"KYT-0001\",\"manufacturer\":\"KYT Ltd\","
                            "\"product\":\"KYT Loader\",\"interface\":0,\"location\":\"1-1.4\"}");
  EXPECT_EQ(UsbJson(odd), "{\"vid\":\"2e8a\",\"pid\":\"000a\",\"serial\":\"S\\\"1\\n\",\"manufacturer\":\"KYT\\\\Ltd\","
                          "\"product\":\"固件\",\"interface\":null,\"location\":\"1-1\"}");
}

}  // namespace
}  // namespace kyt
