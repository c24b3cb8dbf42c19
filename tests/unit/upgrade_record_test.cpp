// The upgrade record's line: what kytflash and the window append per upgrade.
#include "protocol/upgrade_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/comma_locale.h"

namespace kyt {
namespace {

// Builds the image straight from text, so its hashes can be compared with known values. A version
// word of 0 stands for an image without that version.
FirmwareImage ImageOf(const std::string& bytes, uint32_t boot, uint32_t app) {
  FirmwareImage image;
  image.bytes.assign(bytes.begin(), bytes.end());
  image.bootVersion = boot;
  image.appVersion = app;
  return image;
}

TEST(UpgradeRecord, FactsNameTheFileAndHashTheImage) {
  // The folder has characters outside ASCII, and just the last part of the path may remain. The
  // digest and the CRC are those of the bytes "abc", so they are taken from the image and not from
  // a file; the path need not exist.
  const ImageFacts f = FactsOf("/srv/固件/kyt-firmware/kyt-app-V1.2.3.hex", ImageOf("abc", 0, 0x56010203));
  EXPECT_EQ(f.file, "kyt-app-V1.2.3.hex");
  EXPECT_EQ(f.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(f.crc32, 0x352441c2u);
  EXPECT_EQ(f.bootVersion, 0u);
  EXPECT_EQ(f.appVersion, 0x56010203u);
  // Stays empty unless the load filled it in; the record then writes null.
  EXPECT_EQ(f.fileSha256, "");
}

// The file's digest, beside the image's, when the load worked it out.
TEST(UpgradeRecord, LineNamesTheFilesOwnDigest) {
  FirmwareImage image = ImageOf("abc", 0, 0);
  image.fileSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string line = RecordLine("t", DeviceOutcome{}, FactsOf("app.hex", image));
  // Searching with the comma before and the next key behind also fixes the place of the field,
  // between sha256 and crc32.
  EXPECT_NE(line.find(",\"fileSha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\"crc32\""),
            std::string::npos)
      << line;
}

// Compares the whole line, so the order of the fields is fixed as well as their form. Seconds get
// three decimals, the rate is rounded to a whole number (9830.4 to 9830), and version words become
// text: 0x42010000 is B1.0.0. An image version of 0, an absent device version, an empty file
// digest, and a missing identity or station all come out as null.
TEST(UpgradeRecord, LineHoldsEveryFieldAndNullForAMissingVersion) {
  DeviceOutcome o;
  o.port = "/dev/ttyACM0";
  o.status = kExitOk;
  o.result = ResultName(kExitOk);
  o.bytes = 24576;
  o.seconds = 2.5;
  o.bytesPerSecond = 9830.4;
  o.deviceBoot = 0x42010000;
  o.deviceApp = std::nullopt;
  o.attempt = 2;
  const ImageFacts f = FactsOf("app.hex", ImageOf("abc", 0, 0x56010203));
  EXPECT_EQ(RecordLine("2026-12-16T21:40:00.123Z", o, f),
            "{\"time\":\"2026-12-16T21:40:00.123Z\",\"port\":\"/dev/ttyACM0\",\"result\":\"ok\","
            "\"status\":0,\"reason\":\"\",\"bytes\":24576,\"seconds\":2.500,\"bytesPerSecond\":9830,"
            "\"file\":\"app.hex\",\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
            "\"fileSha256\":null,\"crc32\":\"352441c2\",\"imageBoot\":null,\"imageApp\":\"V1.2.3\","
            "\"deviceBoot\":\"B1.0.0\",\"deviceApp\":null,\"usb\":null,\"station\":null,\"attempt\":2}");
}

TEST(UpgradeRecord, LineNamesThePhysicalUnitAndTheStation) {
  DeviceOutcome o;
  o.usb = platform::PortIdentity{"2e8a", "000a", "KYT-0001", "KYT Ltd", "KYT \"Loader\"", 0, "1-1.4"};
  o.station = "line-3";
  const std::string line = RecordLine("t", o, FactsOf("app.hex", ImageOf("abc", 0, 0)));
  // Checks the end of the line only, where these fields stand. The attempt was not set here, so
  // its default of 1 shows.
  EXPECT_TRUE(line.ends_with(",\"usb\":{\"vid\":\"2e8a\",\"pid\":\"000a\",\"serial\":\"KYT-0001\","
                             "\"manufacturer\":\"KYT Ltd\",\"product\":\"KYT \\\"Loader\\\"\",\"interface\":0,"
                             "\"location\":\"1-1.4\"},\"station\":\"line-3\",\"attempt\":1}"))
      << line;
}

// One image in sixteen has a CRC-32 below 0x10000000: the field keeps its
// eight digits, so that it compares equal to the same CRC printed elsewhere.
TEST(UpgradeRecord, Crc32KeepsItsLeadingZeros) {
  const ImageFacts f = FactsOf("app.hex", ImageOf("kyt1491", 0, 0));
  // Confirms first that this text really gives a CRC with leading zeros; otherwise the check below
  // would prove nothing.
  ASSERT_EQ(f.crc32, 0x000d826fu);
  const std::string line = RecordLine("t", DeviceOutcome{}, f);
  EXPECT_NE(line.find(",\"crc32\":\"000d826f\","), std::string::npos) << line;
}

TEST(UpgradeRecord, TextFromOutsideCannotBreakTheLine) {
  DeviceOutcome o;
  o.port = "COM7";
  o.status = kExitUnplugged;
  o.result = ResultName(o.status);
  o.message = "gone \"now\"\n\xff";
  const std::string line = RecordLine("t", o, FactsOf("a\"b.hex", ImageOf("", 0, 0)));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("\"reason\":\"gone \\\"now\\\"\\n\\ufffd\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"file\":\"a\\\"b.hex\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"result\":\"unplugged\",\"status\":5"), std::string::npos) << line;
}

// The window runs under the user's locale; a decimal comma there must not
// reach the record, which other programs read as JSON.
TEST(UpgradeRecord, NumbersIgnoreALocaleWithADecimalComma) {
  // Must stay alive until the line is built, as the locale is meant to be in force while the
  // numbers are formatted.
  const test::CommaLocale locale;
  // Without a comma locale in force the checks below would pass for the wrong reason, so the test
  // fails here instead.
  ASSERT_TRUE(locale.active()) << test::CommaLocale::Missing();
  DeviceOutcome o;
  o.bytes = 1234567;
  o.seconds = 0.01;
  // Rounds up to 123456701, where cutting off would give 123456700. The large values would also
  // show a thousands separator if one got in.
  o.bytesPerSecond = 123456700.6;
  const std::string line = RecordLine("t", o, FactsOf("app.hex", ImageOf("", 0, 0)));
  EXPECT_NE(line.find(",\"bytes\":1234567,\"seconds\":0.010,\"bytesPerSecond\":123456701,"), std::string::npos)
      << line;
}

// Being stopped by the user and being ended by signal 15 share the name "interrupted", so the name
// alone does not tell them apart; the status field does.
TEST(UpgradeRecord, ResultNamesFollowTheStatus) {
  const struct {
    int status;
    const char* name;
  } cases[] = {{kExitOk, "ok"},           {kExitFirmware, "firmware"}, {kExitNoPort, "no-port"},
               {kExitSilent, "silent"},   {kExitUnplugged, "unplugged"}, {kExitUserStopped, "interrupted"},
               {ExitStatusForSignal(15), "interrupted"}, {kExitSomeFailed, "failed"}};
  for (const auto& c : cases) EXPECT_EQ(ResultName(c.status), c.name) << c.status;
}

// The dates sit where calendar arithmetic slips: the epoch, a leap day, the last millisecond of a
// year, and the first of March in 2000, a century year that does have a leap day.
TEST(UpgradeRecord, TimesAreUtcWithMilliseconds) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
               {1709210096789, "2024-02-29T12:34:56.789Z"},
               {1798761599999, "2026-12-31T23:59:59.999Z"},
               {951868800001, "2000-03-01T00:00:00.001Z"}};
  for (const auto& c : cases) EXPECT_EQ(UtcText(c.ms), c.text) << c.ms;
  // A wall clock's point, to the millisecond below it.
  const auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1709210096789999));
  EXPECT_EQ(UtcText(at), "2024-02-29T12:34:56.789Z");
}

}  // namespace
}  // namespace kyt
