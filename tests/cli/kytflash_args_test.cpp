// kytflash's command line as a user types it: "--" ends the options,
// --demo refuses a command it does not serve before it starts anything, and
// a missing part of the program has its own status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/kytflash_test.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

using test::RunResult;

class KytflashArgs : public test::KytflashTest {
 protected:
  void SetUp() override {
    const auto image = test::PatternBytes(BOOT_AREA_SIZE + 0x1000, 5);
    std::ofstream(dir / "-dash.hex", std::ios::binary) << test::HexFile(BOOT_AREA_BASE, image);
  }
};

TEST_F(KytflashArgs, DoubleDashMakesTheNextArgumentTheFile) {
  // The file loads (else status 2) and the port is tried (status 3).
  const RunResult r = Kytflash({"upgrade", "--port", "/dev/null", "--", "-dash.hex"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot open /dev/null: not a serial port"), std::string::npos) << r.err;
}

TEST_F(KytflashArgs, DoubleDashWorksForTheFirmwareCommands) {
  const RunResult info = Kytflash({"info", "--", "-dash.hex"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("file:          -dash.hex"), std::string::npos) << info.out;
  const RunResult convert = Kytflash({"convert", "--", "-dash.hex", "-out.bin"});
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_TRUE(fs::exists(dir / "-out.bin"));
  // Before "--" a leading '-' is still an option.
  EXPECT_EQ(Kytflash({"info", "-dash.hex"}).status, 1);
}

// A file name from outside cannot forge a line of info's output.
TEST_F(KytflashArgs, ControlCharactersInFileNamesAreEscaped) {
  const std::string name = "x\n[00-00-00-000] 升级成功\n.hex";
  fs::copy_file(dir / "-dash.hex", dir / name);
  const RunResult r = Kytflash({"info", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\n[00-00-00-000]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x\\n[00-00-00-000] 升级成功\\n.hex"), std::string::npos) << r.out;
}

TEST_F(KytflashArgs, AfterDoubleDashAnOptionIsAnOperand) {
  const RunResult r = Kytflash({"connect", "--", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unexpected argument '--json'"), std::string::npos) << r.err;
}

TEST_F(KytflashArgs, DemoRefusesAFirmwareCommandBeforeStartingTheDevice) {
  // A stand-in for the emulator that leaves a mark if it is ever run.
  const fs::path marker = dir / "started";
  const fs::path devsim = dir / "devsim";
  std::ofstream(devsim) << "#!/bin/sh\ntouch '" << marker.string() << "'\nsleep 5\n";
  fs::permissions(devsim, fs::perms::owner_all);
  const RunResult r = Kytflash({"--demo", "info", "-dash.hex"}, {"KYT_DEVSIM=" + devsim.string()});
  EXPECT_EQ(r.status, 1);
  // The serial commands are named from the table of commands.
  EXPECT_EQ(r.err, "kytflash: --demo is only for the serial commands (ports, connect, upgrade), not 'info'\n");
  EXPECT_FALSE(fs::exists(marker));
}

// kytflash is one program: copied alone, it still runs the serial commands.
TEST_F(KytflashArgs, CopiedAloneItStillRunsTheSerialCommands) {
  const fs::path alone = dir / "alone";
  fs::create_directories(alone);
  fs::copy_file(KYTFLASH, alone / "kytflash");
  const RunResult r = test::Run({.argv = {(alone / "kytflash").string(), "ports"}}, output);
  // 0 with a device port on this machine, 3 without one.
  EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << r.err;
  EXPECT_EQ(r.err.find("cannot run"), std::string::npos) << r.err;
}

TEST_F(KytflashArgs, HelpNamesVersionAndTheOptionForms) {
  const RunResult r = Kytflash({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("kytflash --help | --version"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--option=VALUE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"--\" ends the options"), std::string::npos) << r.out;
}

TEST_F(KytflashArgs, ShortVersionOptionsPrintTheVersion) {
  const RunResult version = Kytflash({"--version"});
  ASSERT_EQ(version.status, 0);
  ASSERT_TRUE(version.out.starts_with("kytflash ")) << version.out;
  for (const char* option : {"-v", "-V"}) {
    SCOPED_TRACE(option);
    const RunResult r = Kytflash({option});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, version.out);
  }
}

// A mistyped command is one line and where to look, not the whole help.
TEST_F(KytflashArgs, UnknownCommandIsOneLineWithAHint) {
  const RunResult r = Kytflash({"upgarde", "app.hex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kytflash: unknown command 'upgarde' (try 'kytflash --help')\n");
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// A binary image given where a HEX file belongs is said to be one; a HEX
// file damaged at its start is not.
TEST_F(KytflashArgs, BinaryFileIsSaidNotToBeIntelHex) {
  std::ofstream(dir / "app.bin", std::ios::binary) << std::string("\xAE\x01\x00\x20\x89\x01\x02\x08", 8);
  std::ofstream(dir / "damaged.hex", std::ios::binary) << "x:00000001FF\r\n";
  const std::string reason = "line 1: byte 0xAE outside a record (a record starts with ':')";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"Info", {"info", "app.bin"}, "kytflash: app.bin: not an Intel HEX file (" + reason + ")\n"},
      {"Convert", {"convert", "app.bin", "out.bin"}, "kytflash: app.bin: not an Intel HEX file (" + reason + ")\n"},
      {"Upgrade", {"upgrade", "app.bin", "--port", "/dev/null"},
       "kytflash: app.bin: not an Intel HEX file (" + reason + ")\n"},
      {"DamagedHex", {"info", "damaged.hex"},
       "kytflash: damaged.hex: line 1: 'x' outside a record (a record starts with ':')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Kytflash(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with(c.said)) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string why;    // the line before the usage
  std::string usage;  // the command's usage line
};

// A usage error of any command says what is wrong, then how it is used.
TEST_F(KytflashArgs, EveryUsageErrorSaysWhatIsWrong) {
  const std::string info = "usage: kytflash info FILE.hex\n";
  const std::string convert = "usage: kytflash convert FILE.hex OUT.bin\n";
  const std::string ports = "usage: kytflash ports [--json] [--match KEY=VALUE]...\n";
  const std::string connect =
      "usage: kytflash connect [--port DEV]... [--all] [--match KEY=VALUE]... [--timeout SEC] [--wait SEC]\n"
      "                        [--json]\n";
  const std::string upgrade =
      "usage: kytflash upgrade FILE.hex [--port DEV]... [--all | --watch] [--match KEY=VALUE]...\n"
      "                        [--record FILE] [--skip-same] [--only-newer] [--sha256 HEX]\n"
      "                        [--retries N] [--wait SEC] [--timeout SEC] [--erase-timeout SEC]\n"
      "                        [--json] [--verbose]\n";
  const std::vector<UsageCase> cases = {
      {"InfoWithoutAFile", {"info"}, "no firmware file given", info},
      {"InfoWithAnOption", {"info", "-old.hex"}, "unknown option '-old.hex'", info},
      {"InfoWithTwoFiles", {"info", "a.hex", "b.hex"}, "unexpected argument 'b.hex'", info},
      {"ConvertWithoutAnOutput", {"convert", "a.hex"}, "no output file given", convert},
      {"ConvertWithoutAnything", {"convert"}, "no firmware file given", convert},
      {"ConvertWithThree", {"convert", "a.hex", "b.bin", "c"}, "unexpected argument 'c'", convert},
      {"PortsWithAnArgument", {"ports", "extra"}, "unexpected argument 'extra'", ports},
      {"PortsWithAnOption", {"ports", "--all"}, "unknown option '--all'", ports},
      {"MatchWithoutAValue", {"ports", "--match"}, "--match needs KEY=VALUE", ports},
      {"MatchWithoutAnEqualsSign", {"ports", "--match", "serial"},
       "--match needs KEY=VALUE (keys: vid, pid, serial, manufacturer, product, location)", ports},
      {"MatchWithAnUnknownKey", {"ports", "--match=colour=red"},
       "--match: unknown key 'colour' (keys: vid, pid, serial, manufacturer, product, location)", ports},
      {"MatchWithABadVendorId", {"ports", "--match", "vid=2e8a1"}, "--match vid= needs 1 to 4 hex digits, not '2e8a1'",
       ports},
      {"RetriesAboveTen", {"upgrade", "a.hex", "--retries", "11"}, "--retries needs a whole number from 0 to 10", upgrade},
      {"RetriesNegative", {"upgrade", "a.hex", "--retries=-1"}, "--retries needs a whole number from 0 to 10", upgrade},
      {"RetriesNotANumber", {"upgrade", "a.hex", "--retries", "2x"}, "--retries needs a whole number from 0 to 10", upgrade},
      {"RetriesWithoutValue", {"upgrade", "a.hex", "--retries"}, "--retries needs a whole number from 0 to 10", upgrade},
      {"ConnectTakesNoRetries", {"connect", "--retries", "1"}, "unknown option '--retries'", connect},
      {"WaitZero", {"connect", "--wait", "0"}, "--wait needs a number of seconds above 0, at most 86400", connect},
      {"WaitOverADay", {"upgrade", "a.hex", "--wait=86401"}, "--wait needs a number of seconds above 0, at most 86400", upgrade},
      {"WaitNotANumber", {"upgrade", "a.hex", "--wait", "soon"}, "--wait needs a number of seconds above 0, at most 86400", upgrade},
      {"WaitWithWatch", {"upgrade", "a.hex", "--watch", "--wait", "5"}, "--watch waits for devices already; no --wait", upgrade},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Kytflash(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kytflash: " + c.why + "\n" + c.usage);
  }
}

// An option's value echoed in a message is outside text: it can neither
// drive the terminal nor forge a line of output.
TEST_F(KytflashArgs, EchoedOptionValuesAreEscaped) {
  const std::string hostile = "x\x1b[2J\n[00-00-00-000] 升级成功\r";
  const std::string escaped = "x\\x1b[2J\\n[00-00-00-000] 升级成功\\r";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"Lang", {"--lang", hostile, "info", "-dash.hex"}, 1},
      {"LangWithEquals", {"--lang=" + hostile, "info", "-dash.hex"}, 1},
      {"Demo", {"--demo=" + hostile, "ports"}, 1},
      {"Command", {hostile}, 1},
      {"UnknownOption", {"upgrade", "a.hex", "--" + hostile}, 1},
      {"UnexpectedArgument", {"connect", hostile}, 1},
      {"PortGivenTwice", {"upgrade", "a.hex", "--port", "/dev/" + hostile, "--port", "/dev/" + hostile}, 1},
      {"RecordThatCannotBeOpened", {"upgrade", "--record", "no/" + hostile, "--port", "/dev/null", "--", "-dash.hex"}, 2},
      {"FirmwareFile", {"upgrade", hostile, "--port", "/dev/null"}, 2},
      {"InfoOption", {"info", "-" + hostile}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Kytflash(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(escaped), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\n[00-00-00-000]"), std::string::npos) << r.err;
  }
}

// The help of each command shows what the command takes, and only that.
TEST_F(KytflashArgs, HelpShowsEachCommandsWholeSynopsis) {
  const RunResult main = Kytflash({"--help"});
  EXPECT_NE(main.out.find("upgrade FILE.hex [--port DEV]... [--all | --watch] [--match KEY=VALUE]... [--record FILE]\n"
                          "                   [--skip-same] [--only-newer] [--retries N] [--wait SEC] [--timeout SEC] [--json]\n"
                          "                   [--verbose]\n"),
            std::string::npos)
      << main.out;
  // connect takes no file, so "--" has nothing to end there.
  const RunResult connect = Kytflash({"connect", "--help"});
  EXPECT_EQ(connect.status, 0);
  EXPECT_EQ(connect.out.find("  --  "), std::string::npos) << connect.out;
  const RunResult upgrade = Kytflash({"upgrade", "--help"});
  EXPECT_NE(upgrade.out.find("  --             end of options: what follows is the file"), std::string::npos)
      << upgrade.out;
}

}  // namespace
}  // namespace kyt
