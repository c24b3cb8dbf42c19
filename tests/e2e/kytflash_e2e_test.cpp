// kytflash against kyt-devsim over real pseudo-terminals: the programs as a
// user runs them, their output and their exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/comma_locale.h"
#include "support/pty.h"
#include "base/crc32.h"
#include "base/sha256.h"
#include "firmware/firmware_image.h"
#include "support/hex_builder.h"
#include "support/port_holder.h"

namespace kyt {
namespace {

using test::Child;

// Upper bound in milliseconds for one kytflash process. A hang then shows as a failed check
// instead of stalling the whole test program.
constexpr int kRunBoundMs = 60'000;  // no run here takes more than a second or two

// What a result and a record line say of a pseudo-terminal's port: no USB
// identity, and this host's name as the station.
std::string PortFields() {
  char host[256] = {};
  EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
  return std::string(",\"usb\":null,\"station\":\"") + host + "\"";
}

// getline drops each newline, so text that ends in one gives no extra empty entry, while an empty
// line in the middle is kept. Empty text gives an empty vector, which is why callers that use
// back() first need to know that something was printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts lines, not occurrences: a line that holds the needle twice adds one.
int CountContaining(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(needle) != std::string::npos;
  }));
}

// "[HH-MM-SS-mmm] " at the start of `line`.
bool HasStamp(const std::string& line) {
  // Each d stands for one digit and any other character must match itself, so "[09-41-07-123] "
  // passes and "[9-41-07-123] " fails at the third character. The pattern is 15 characters long,
  // including the space at its end.
  const std::string pattern = "[dd-dd-dd-ddd] ";
  // Keeps line[i] in range below. A line that is just the stamp is long enough and passes.
  if (line.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool ok = pattern[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// A stamped log line with exactly this text.
bool HasLogLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // 15 is the length of the stamp that HasStamp checks. Comparing the total length makes the
    // match exact: ends_with alone would also accept a line with other words between the stamp and
    // the text.
    return HasStamp(l) && l.size() == 15 + text.size() && l.ends_with(text);
  });
}

class Kytflash : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without its
    // folder.
    ASSERT_FALSE(dir.path().empty());
    // A firmware file as the build server makes it: the boot loader's area
    // with its version block, then an application of an odd size with its
    // own, based at the boot area's address.
    std::vector<uint8_t> flash = test::PatternBytes(BOOT_AREA_SIZE + 128 * 1024 + 37, 21);
    // Both version blocks must be in place before the files below are written, because hexPath and
    // app are copies of flash. The record test shows how the words read: 0x56010000 comes out as
    // V1.0.0 and 0x56010203 as V1.2.3, where 0x56 is the letter V and each further byte is one
    // number.
    test::PutVersionBlock(flash, 0x400, BOOT_VERSION_HEAD, 0x56010000, BOOT_VERSION_TAIL);
    // The offset counts from the start of flash. In app, which begins after the boot area, the
    // same block lies at 0x200.
    test::PutVersionBlock(flash, BOOT_AREA_SIZE + 0x200, APP_VERSION_HEAD, 0x56010203,
                          APP_VERSION_TAIL);
    hexPath = dir.File("app.hex");
    binPath = dir.File("app.bin");
    test::WriteFile(hexPath, test::HexFile(BOOT_AREA_BASE, flash, 32));
    // What a device should receive: the hex file without its boot area, 128 * 1024 + 37 = 131109
    // bytes. The tests below that name 131109 depend on this size. It is a string so that it
    // compares directly with what ReadFile returns.
    app.assign(flash.begin() + BOOT_AREA_SIZE, flash.end());
    test::WriteFile(binPath, app);
  }

  // Starts kyt-devsim with `args` and returns its terminal's path.
  std::string StartDevice(std::vector<std::string> args) {
    // The caller's args follow these defaults, so a test can name --idle-timeout again after them,
    // as the one with the damaged frames does.
    std::vector<std::string> argv = {KYT_DEVSIM, "--idle-timeout", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard output gets no file, because the terminal's path is read from it below. Standard
    // error goes to devsim.err, which a failed check can print.
    device = std::make_unique<Child>(Child::Launch{argv, "", dir.File("devsim.err"), {}});
    if (!device->started()) return "";
    // The first line the device prints is the path of its terminal. Both a failed start and no
    // line within 10 s give an empty string, so callers assert that the result is not empty before
    // using it as a port.
    return device->ReadLine(10'000).value_or("");
  }

  // Runs kytflash to its end; its output lands in out and err.
  int Run(std::vector<std::string> args, std::optional<uid_t> asUser = {},
          const std::string& stderrPath = "") {
    std::vector<std::string> argv = {kytflash};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string errPath = stderrPath.empty() ? dir.File("kytflash.err") : stderrPath;
    Child::Launch launch{argv, dir.File("kytflash.out"), errPath, asUser, runIn};
    launch.fileSizeLimit = fileSizeLimit;
    launch.environment = environment;
    launch.stdinFile = stdinFile;
    Child c(launch);
    if (!c.started()) return -1;
    const std::optional<int> status = c.Wait(kRunBoundMs);
    out = test::ReadFile(dir.File("kytflash.out"));
    err = stderrPath.empty() ? test::ReadFile(errPath) : "";
    return status.value_or(-2);
  }

  // Waits for the device from StartDevice to end by itself. It gives no value when no device was
  // started, so a comparison with optional 0 fails then instead of passing by accident.
  std::optional<int> DeviceStatus() { return device ? device->Wait(20'000) : std::nullopt; }

  // Another device beside the first, for runs over several; its summary goes
  // to devsim-N.err.
  std::string StartOneMore(std::vector<std::string> args) {
    std::vector<std::string> argv = {KYT_DEVSIM, "--idle-timeout", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Named by the size before the push: the first device writes devsim-0.err and is more[0], so
    // file number, index in more and order of the calls agree. This local is a path and hides the
    // member err, which holds text.
    const std::string err = dir.File("devsim-" + std::to_string(more.size()) + ".err");
    more.push_back(std::make_unique<Child>(Child::Launch{argv, "", err, {}}));
    if (!more.back()->started()) return "";
    return more.back()->ReadLine(10'000).value_or("");
  }

  test::TempDir dir;
  std::string runIn;                      // Run's working folder; empty: the test's
  std::optional<rlim_t> fileSizeLimit;    // Run's limit on the files it writes
  std::vector<std::string> environment;   // Run's additions to the environment
  std::string stdinFile;                  // Run's standard input; empty: /dev/null
  // The build's own program unless a test replaces it. Only Run looks at this member; tests that
  // build a Launch themselves use the macro.
  std::string kytflash = KYTFLASH;
  std::string hexPath;
  std::string binPath;
  std::string app;
  std::unique_ptr<Child> device;
  // Devices from StartOneMore in the order of the calls. Tests rely on that order when they pair
  // more[i] with the i-th port.
  std::vector<std::unique_ptr<Child>> more;
  std::string out;
  std::string err;
};

// One set of device options for the Upgrades test. The name becomes the last part of the test's
// name, so it must be unique in its list and made of letters, digits or underscores.
struct DeviceCase {
  const char* name;
  std::vector<std::string> deviceArgs;
};
// GoogleTest finds PrintTo by the type of its argument, so it has to stay in the namespace of the
// struct. Without it a failure would show the parameter as raw bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one Kytflash already derives from. The other parameterized classes
// below are built the same way.
class Upgrades : public Kytflash, public ::testing::WithParamInterface<DeviceCase> {};

// Checks one transfer from both ends: the device compares what it got with binPath and says so in
// its status, and the test compares the dump with app. The hex file also holds the boot area, so
// equality shows that this part was left out.
TEST_P(Upgrades, DeliverTheImageByteForByte) {
  std::vector<std::string> args = GetParam().deviceArgs;
  const std::string dump = dir.File("received.bin");
  args.insert(args.end(), {"--expect", binPath, "--dump", dump});
  const std::string pty = StartDevice(args);
  ASSERT_FALSE(pty.empty());

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5"}), 0) << err;
  // Comes before the dump is read: once the device has ended, the file is complete.
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
  EXPECT_EQ(test::ReadFile(dump), app);

  const auto lines = Lines(out);
  EXPECT_TRUE(HasLogLine(lines, "打开KYT串口设备成功")) << out;
  EXPECT_TRUE(HasLogLine(lines, "KYT设备连接成功!!!"));
  EXPECT_TRUE(HasLogLine(lines, "Boot版本：V1.0.0"));
  EXPECT_TRUE(HasLogLine(lines, "APP版本：V1.2.3"));
  EXPECT_TRUE(HasLogLine(lines, "开始启动升级流程"));
  // One erase line per upgrade, also in the LineFaults case.
  EXPECT_EQ(CountContaining(lines, "擦除FLASH......OK"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("] 升级成功")) << lines.back();
  // Without --verbose the progress stands in for the per-request lines.
  EXPECT_EQ(CountContaining(lines, "Programming->"), 0);
  // Standard error is a file here, so progress comes as plain lines. The test with a terminal
  // expects the other form.
  EXPECT_NE(err.find("progress: 100%"), std::string::npos) << err;
  EXPECT_NE(err.find("upgrade complete: 131109 bytes"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, Upgrades,
    ::testing::Values(DeviceCase{"Chunk64", {"--chunk", "64"}},
                      DeviceCase{"Chunk256", {"--chunk", "256"}},
                      DeviceCase{"Chunk1024", {"--chunk", "1024"}},
                      DeviceCase{"Chunk4096", {"--chunk", "4096"}},
                      // Frames larger than the line's buffer: each goes out
                      // in parts as the device reads.
                      DeviceCase{"Chunk65522", {"--chunk", "65522"}},
                      DeviceCase{"LineFaults",
                                 {"--chunk", "512", "--retry-ms", "50", "--noise", "0.05",
                                  "--corrupt", "0.05", "--repeat", "0.05", "--drop", "0.05",
                                  "--stray-fe", "0.05", "--past-end", "100", "--seed", "7"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The released file's digest, as sha256sum prints it.
std::string FileSha256(const std::string& path) {
  const std::string text = test::ReadFile(path);
  return Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A SHA256SUMS beside the file decides, before any device is touched: a
// file listed with its digest is flashed, one listed with another or not
// listed is refused with status 2, both digests named.
TEST_F(Kytflash, Sha256sumsBesideTheFileIsCheckedBeforeAnyDevice) {
  const std::string good = FileSha256(hexPath);
  const std::string other(64, 'a');
  const std::string pty = StartDevice({"--expect", binPath});
  ASSERT_FALSE(pty.empty());

  test::WriteFile(dir.File("SHA256SUMS"), other + "  app.hex\n");
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2"}), 2) << err;
  const std::string reason = "the file's SHA-256 is " + good + ", not the " + other + " that SHA256SUMS lists";
  EXPECT_NE(err.find("kytflash: " + hexPath + ": " + reason), std::string::npos) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "固件文件校验失败：" + reason)) << out;
  EXPECT_EQ(out.find("打开KYT串口设备成功"), std::string::npos) << "a device was touched: " << out;

  test::WriteFile(dir.File("SHA256SUMS"), good + "  other.hex\n");
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2"}), 2) << err;
  EXPECT_NE(err.find("kytflash: " + hexPath + ": SHA256SUMS does not list app.hex"), std::string::npos) << err;

  test::WriteFile(dir.File("SHA256SUMS"), good + "  app\n" + good + " app.hex\n");
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2"}), 2) << err;
  EXPECT_NE(err.find("kytflash: " + hexPath + ": SHA256SUMS: line 2: "), std::string::npos) << err;

  const std::string record = dir.File("record.jsonl");
  test::WriteFile(dir.File("SHA256SUMS"), other + "  other.hex\r\n" + good + " *app.hex\r\n");
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5", "--record", record}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
  EXPECT_NE(test::ReadFile(record).find("\"fileSha256\":\"" + good + "\""), std::string::npos)
      << test::ReadFile(record);
}

TEST_F(Kytflash, Sha256OptionRefusesAnotherFile) {
  const std::string good = FileSha256(hexPath);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = std::string(63, '0') + "1";
  const std::string pty = StartDevice({"--expect", binPath});
  ASSERT_FALSE(pty.empty());

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2", "--sha256", other}), 2) << err;
  EXPECT_NE(err.find("the file's SHA-256 is " + good + ", not the " + other + " required"), std::string::npos)
      << err;
  EXPECT_EQ(out.find("打开KYT串口设备成功"), std::string::npos) << "a device was touched: " << out;

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--sha256", good.substr(1)}), 1) << err;
  EXPECT_NE(err.find("--sha256 needs a SHA-256 digest of 64 hex digits"), std::string::npos) << err;

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5", "--sha256=" + upper}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
}

TEST_F(Kytflash, SilentDeviceEndsWithStatus4AfterTheTimeout) {
  const std::string pty = StartDevice({"--silent"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "1"}), 4) << err;
  EXPECT_NE(err.find("kytflash: the device on " + pty + " did not answer the connect command within 1 s"),
            std::string::npos)
      << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
}

TEST_F(Kytflash, UnplugMidTransferEndsWithStatus5) {
  // 20000 bytes is about 15 percent of the 131109, so the device goes well after the transfer has
  // begun and long before it could be complete.
  const std::string pty = StartDevice({"--chunk", "256", "--unplug-after", "20000"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5"}), 5) << err;
  EXPECT_NE(err.find("unplugged"), std::string::npos) << err;
  EXPECT_EQ(CountContaining(Lines(out), "升级成功"), 0);
  EXPECT_NE(DeviceStatus(), std::optional<int>(0));
}

TEST_F(Kytflash, PortHeldByAnotherProgramGivesStatus3ThenWorksOnceFreed) {
  const std::string pty = StartDevice({"--chunk", "4096"});
  ASSERT_FALSE(pty.empty());
  // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a child that inherited
  // this descriptor would keep it held after the close below. O_NOCTTY keeps the terminal from
  // becoming this process's controlling terminal.
  const int holder = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes a lock that cannot be had fail here at once instead of blocking the test.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty}), 3) << err;
  // The lock is this test's own: kytflash names the test as its holder.
  std::string self = test::ReadFile("/proc/self/comm");
  // The comm file ends with a newline, which would break the expected message. The name is read
  // and not written out because the kernel cuts it to 15 characters.
  self.erase(self.find_last_not_of('\n') + 1);
  const std::string reason = "Device or resource busy: held by " + self + " (pid " +
                             std::to_string(::getpid()) + ")";
  EXPECT_NE(err.find("cannot open " + pty + ": " + reason + " (close it and try again)"),
            std::string::npos)
      << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "打开KYT串口设备失败: " + reason)) << out;
  // A port that is held gets no connect command: kytflash stops at the open.
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));

  ::close(holder);
  // The same device is still waiting on its terminal. The failed run left it fit for a full
  // upgrade.
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5"}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0));
}

// ModemManager probes each new ttyACM port for a few seconds after a
// plug-in, holding it exclusively: kytflash names it and says what to do,
// in its message and in the log line, which is not cut.
TEST_F(Kytflash, PortHeldByModemManagerSaysSoAndPointsToTheUdevRule) {
  const std::string pty = StartDevice({"--chunk", "4096"});
  ASSERT_FALSE(pty.empty());
  // A separate process under that name, since kytflash reports the holder's name and pid and this
  // test program could supply only its own.
  test::PortHolderProcess modemManager(pty, "ModemManager");
  ASSERT_TRUE(modemManager.ok());

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty}), 3) << err;
  const std::string reason = "Device or resource busy: held by ModemManager (pid " +
                             std::to_string(modemManager.pid()) +
                             "), which probes new ttyACM ports for a few seconds after a plug-in: "
                             "try again, or set ID_MM_DEVICE_IGNORE "
                             "(70-kyt-upgrader.rules)";
  // The newline right after the reason matters: this holder gets its own advice, so the general
  // "(close it and try again)" must not follow.
  EXPECT_NE(err.find("cannot open " + pty + ": " + reason + "\n"), std::string::npos) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "打开KYT串口设备失败: " + reason)) << out;
  // The language changes the start of the log line, while the reason stays the same text. The port
  // is still held, so the status is 3 again.
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--lang", "en"}), 3) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "Cannot open the KYT serial device: " + reason)) << out;

  // Must come before the last run, which needs the port free and shows that trying again works.
  modemManager.End();
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5"}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0));
}

// Permission has to be taken away in two ways. Root passes file modes, so under root kytflash runs
// as another user; an ordinary user who owns the terminal is stopped by removing all of its mode
// bits.
TEST_F(Kytflash, PortNotPermittedGivesStatus3AndTheDialoutHint) {
  const std::string pty = StartDevice({});
  ASSERT_FALSE(pty.empty());
  std::optional<uid_t> asUser;
  // Another user may not reach the build tree (a checkout in a 0700 home
  // folder): that user runs a copy from a folder open to all.
  test::TempDir open;
  if (::geteuid() == 0) {
    asUser = 65534;  // nobody: not in the terminal's group
    // The other user needs to pass through the folder to reach the copy in it, and the copy needs
    // its execute bit for others.
    ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
    std::filesystem::copy_file(KYTFLASH, open.File("kytflash"));
    ASSERT_EQ(::chmod(open.File("kytflash").c_str(), 0755), 0);
    // From here on Run starts the copy.
    kytflash = open.File("kytflash");
  } else {
    ASSERT_EQ(::chmod(pty.c_str(), 0), 0);
  }
  EXPECT_EQ(Run({"connect", "--port", pty}, asUser), 3) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  EXPECT_NE(err.find("dialout"), std::string::npos) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "打开KYT串口设备失败: Permission denied")) << out;
}

// On kyt-devsim's line, which it keeps open, the program named is the one
// that holds the line (a kytflash still at work), not kyt-devsim: closing
// kyt-devsim would end the device, not free its line.
TEST_F(Kytflash, ABusyDeviceLineNamesItsHolderNotTheDevice) {
  const std::string pty = StartDevice({"--count", "0"});
  ASSERT_FALSE(pty.empty());
  test::PortHolderProcess holder(pty, "kytflash");
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}), 3) << err;
  EXPECT_NE(err.find("cannot open " + pty + ": Device or resource busy: held by kytflash (pid " +
                     std::to_string(holder.pid()) + ") (close it and try again)\n"),
            std::string::npos)
      << err;
}

// A user who is not root connects, connects again and upgrades on the
// line kyt-devsim keeps: each run leaves it as it found it, not exclusive,
// so the next is not refused as busy ("held by kyt-devsim").
TEST_F(Kytflash, AnOrdinaryUserRunsAgainAndAgainOnALineTheDeviceKeeps) {
  const std::string pty = StartDevice({"--count", "0"});
  ASSERT_FALSE(pty.empty());
  std::optional<uid_t> asUser;
  test::TempDir open;
  std::string hex = hexPath;
  if (::geteuid() == 0) {
    // As in PortNotPermittedGivesStatus3AndTheDialoutHint: nobody runs a
    // copy from a folder open to all, on a line open to all.
    asUser = 65534;
    ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
    std::filesystem::copy_file(KYTFLASH, open.File("kytflash"));
    ASSERT_EQ(::chmod(open.File("kytflash").c_str(), 0755), 0);
    kytflash = open.File("kytflash");
    hex = open.File("app.hex");
    std::filesystem::copy_file(hexPath, hex);
    ASSERT_EQ(::chmod(hex.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(pty.c_str(), 0666), 0);
  }
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}, asUser), 0) << err;
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}, asUser), 0) << err;
  EXPECT_EQ(Run({"upgrade", hex, "--port", pty, "--timeout", "5"}, asUser), 0) << err;
  EXPECT_TRUE(Lines(out).back().ends_with("] 升级成功")) << out;
}

// The terminal kytflash runs in given as the port (its standard input, or
// its standard error, where the message then lands): refused with status
// 3 and a message that names it, and nothing of a frame reaches it, nor is
// it left raw.
TEST_F(Kytflash, ItsOwnTerminalAsThePortIsRefused) {
  for (const bool asStandardInput : {true, false}) {
    SCOPED_TRACE(asStandardInput ? "standard input" : "standard error");
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master(), &before), 0);
    stdinFile = asStandardInput ? pty.slavePath() : "";
    const int status = Run({"connect", "--port", pty.slavePath(), "--timeout", "1"}, {},
                           asStandardInput ? "" : pty.slavePath());
    stdinFile.clear();
    EXPECT_EQ(status, 3);
    const std::vector<uint8_t> got = pty.Read(1 << 16, 200);
    const std::string said(got.begin(), got.end());
    const std::string message =
        "cannot open " + pty.slavePath() + ": it is this program's own terminal, not a device";
    EXPECT_NE((asStandardInput ? err : said).find(message), std::string::npos) << err << said;
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t c) { return c >= 0x20 || c == '\n' || c == '\r'; }))
        << said;
    EXPECT_TRUE(HasLogLine(Lines(out), "打开KYT串口设备失败: it is this program's own terminal, not a device")) << out;
    EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令")) << out;
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
  }
}

TEST_F(Kytflash, ConnectPrintsTheDevicesVersions) {
  // Versions that differ from those in the image and from what the device reports by default, so
  // the lines checked below can only come from these options.
  const std::string pty = StartDevice({"--boot", "B2.3.4", "--app", "A5.6.7"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}), 0) << err;
  const auto lines = Lines(out);
  EXPECT_TRUE(HasLogLine(lines, "打开KYT串口设备成功"));
  EXPECT_TRUE(HasLogLine(lines, "发送连接KYT设备指令"));
  EXPECT_TRUE(HasLogLine(lines, "KYT设备连接成功!!!"));
  EXPECT_TRUE(HasLogLine(lines, "Boot版本：B2.3.4"));
  EXPECT_TRUE(HasLogLine(lines, "APP版本：A5.6.7"));
  // Connect stops after the versions: no upgrade may begin.
  EXPECT_FALSE(HasLogLine(lines, "开始启动升级流程"));
}

TEST_F(Kytflash, WithoutAPortSaysThatPortIsNeeded) {
  // Status 3 also covers a port that was not given, the same as one that cannot be opened.
  EXPECT_EQ(Run({"connect"}), 3);
  EXPECT_NE(err.find("--port"), std::string::npos) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "未找到KYT串口设备"));
}

TEST_F(Kytflash, VerbosePrintsALineForEveryRequest) {
  const std::string pty = StartDevice({"--chunk", "4096"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--verbose"}), 0) << err;
  const auto lines = Lines(out);
  EXPECT_EQ(CountContaining(lines, "Programming->"), 33);  // ceil(131109 / 4096)
  // The 131109 bytes are 32 * 4096 = 131072 plus a rest of 37. Both lines checked here name a
  // multiple of the chunk size, the first and the last one within the image.
  EXPECT_TRUE(HasLogLine(lines, "Programming->4096Byte"));
  EXPECT_TRUE(HasLogLine(lines, "Programming->131072Byte"));
}

TEST_F(Kytflash, JsonGivesOneObjectPerEvent) {
  const std::string pty = StartDevice({"--chunk", "1024"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--json"}), 0) << err;
  const auto lines = Lines(out);
  // Stops the test before back() is used on an empty list.
  ASSERT_GE(lines.size(), 5u) << out;
  for (const auto& l : lines) {
    EXPECT_TRUE(l.starts_with("{\"event\":\"") && l.ends_with("}")) << l;
  }
  // Every event names its port.
  const std::string port = ",\"port\":\"" + pty + "\"";
  EXPECT_EQ(CountContaining(lines, "{\"event\":\"versions\"" + port +
                                       ",\"boot\":\"V1.0.0\",\"app\":\"V1.2.3\"}"),
            1);
  // The two counts agree when each log event has a line field that opens with the stamp's bracket.
  EXPECT_EQ(CountContaining(lines, "\"line\":\"["), CountContaining(lines, "\"event\":\"log\""));
  EXPECT_EQ(CountContaining(lines, "升级成功\"}"), 1);
  EXPECT_EQ(CountContaining(lines, "Programming->"), 0);
  // The last progress object reports everything sent; the result comes last.
  std::string lastProgress;
  // Each match overwrites the one before, so the last one remains. With no progress event at all
  // the string stays empty and the check below fails.
  for (const auto& l : lines) {
    if (l.find("\"event\":\"progress\"") != std::string::npos) lastProgress = l;
  }
  EXPECT_NE(lastProgress.find("\"bytes\":131109,\"total\":131109,\"percent\":100"),
            std::string::npos)
      << lastProgress;
  // Compares the start only, because the message goes on after these words.
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\"" + port +
                                       ",\"status\":0,\"message\":\"upgrade complete"))
      << lines.back();
}

TEST_F(Kytflash, JsonEscapesTextFromOutside) {
  // The name itself is no"such\port. As JSON it must read no\"such\\port, and the literal below
  // doubles those characters once more for C++. The folder is new, so no such port exists.
  const std::string port = dir.File("no\"such\\port");
  EXPECT_EQ(Run({"connect", "--port", port, "--json"}), 3);
  const auto lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("no\\\"such\\\\port: No such file or directory"), std::string::npos)
      << lines.back();
}

TEST_F(Kytflash, LiveProgressLineOnATerminal) {
  // Small pieces make for many requests, 2049 here, and so a longer run in which the progress line
  // can change.
  const std::string pty = StartDevice({"--chunk", "64"});
  ASSERT_FALSE(pty.empty());
  test::Pty terminal;
  ASSERT_TRUE(terminal.ok());
  ::setenv("TERM", "xterm", 1);
  // The terminal's slave side becomes standard error, so err stays empty and the text is read from
  // the other side below.
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty}, {}, terminal.slavePath()), 0);
  const std::vector<uint8_t> shown = terminal.Read(1 << 20, 500);
  const std::string text(shown.begin(), shown.end());
  // The carriage return puts each update over the last one. The plain "progress:" form must not
  // appear beside it, as the last check says.
  EXPECT_NE(text.find("\r100%  131109/131109 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("/s"), std::string::npos) << text;
  EXPECT_EQ(text.find("progress:"), std::string::npos) << text;
}

// A firmware file as text and a part of the message it must lead to.
struct FirmwareCase {
  const char* name;
  std::string hex;  // empty: no file at all
  std::string why;
};
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class BadFirmware : public Kytflash, public ::testing::WithParamInterface<FirmwareCase> {};

// The file is checked before any port is touched: the port given here does
// not exist, and the status still says it is the file.
TEST_P(BadFirmware, GivesStatus2BeforeTheDeviceIsTouched) {
  const FirmwareCase& c = GetParam();
  const std::string path = dir.File("bad.hex");
  // Nothing is written for the Missing case. The Empty case does have a file, one with just an end
  // record.
  if (!c.hex.empty()) test::WriteFile(path, c.hex);
  EXPECT_EQ(Run({"upgrade", path, "--port", "/dev/kyt-no-such-port"}), 2) << err;
  EXPECT_NE(err.find(c.why), std::string::npos) << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, BadFirmware,
    ::testing::Values(
        FirmwareCase{"Missing", "", "No such file or directory"},
        FirmwareCase{"BadChecksum",
                     test::ExtendedLinear(0x08020000) + test::HexLine(0, 0, {1, 2, 3}, "\r\n", 1) +
                         test::EndOfFile(),
                     "bad.hex: line 2: the record's checksum is "},
        FirmwareCase{"DifferentBytesForOneAddress",
                     test::ExtendedLinear(0x08020000) + test::HexLine(0, 0, {1, 2}) + test::HexLine(1, 0, {3}) +
                         test::EndOfFile(),
                     "bad.hex: line 3: address 0x08020001 already holds a different byte from line 2\n"},
        FirmwareCase{"NoEndRecord", test::ExtendedLinear(0x08020000) + test::HexLine(0, 0, {1}),
                     "end-of-file"},
        FirmwareCase{"Empty", test::EndOfFile(), "empty"},
        FirmwareCase{"ShorterThanBootArea",
                     test::HexFile(BOOT_AREA_BASE, std::vector<uint8_t>(4096, 7)), "wrong firmware"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string why = "";  // the reason said before the usage; empty: not checked
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public Kytflash, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, GivesStatus1) {
  EXPECT_EQ(Run(GetParam().args), 1) << err;
  EXPECT_NE(err.find("usage: kytflash"), std::string::npos) << err;
  EXPECT_NE(err.find("kytflash: " + GetParam().why), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, Usage,
    ::testing::Values(UsageCase{"NoFile", {"upgrade", "--port", "/dev/null"}},
                      UsageCase{"TwoFiles", {"upgrade", "a.hex", "b.hex"}},
                      UsageCase{"ZeroTimeout", {"upgrade", "a.hex", "--timeout", "0"}},
                      UsageCase{"WordTimeout", {"connect", "--timeout", "soon"}},
                      UsageCase{"PortWithoutValue", {"connect", "--port"}},
                      UsageCase{"UnknownOption", {"connect", "--fast"}},
                      UsageCase{"ConnectTakesNoFile", {"connect", "a.hex"}},
                      // Accepted, /dev/null would fail to open (3); a.hex to load (2).
                      UsageCase{"PortGivenTwice",
                                {"connect", "--port", "/dev/null", "--port", "/dev/null"},
                                "--port /dev/null is given twice"},
                      UsageCase{"PortSpeltTwoWays",
                                {"connect", "--port", "/dev/null", "--port=/dev//null"},
                                "--port /dev//null is the same device as --port /dev/null"},
                      UsageCase{"WatchWithAll", {"upgrade", "a.hex", "--watch", "--all"}, "--watch takes every"},
                      UsageCase{"ZeroEraseTimeout", {"upgrade", "a.hex", "--erase-timeout", "0"},
                                "--erase-timeout needs a number of seconds above 0, at most 86400"},
                      UsageCase{"EraseTimeoutOverADay", {"upgrade", "a.hex", "--erase-timeout=86401"},
                                "--erase-timeout needs"},
                      UsageCase{"EraseTimeoutWithoutValue", {"upgrade", "a.hex", "--erase-timeout"},
                                "--erase-timeout needs"},
                      UsageCase{"ConnectErasesNothing", {"connect", "--erase-timeout", "5"},
                                "unknown option '--erase-timeout'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Device options that spoil the connect reply, and the words that must explain it.
struct ReplyCase {
  const char* name;
  std::vector<std::string> deviceArgs;
  std::string why;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ConnectReplies : public Kytflash, public ::testing::WithParamInterface<ReplyCase> {};

// An answer is not a connect: without its versions the device is not
// talking as a KYT device must, and a reply the receiver refuses is no
// answer at all, though it came in time.
TEST_P(ConnectReplies, WithoutVersionsGiveStatus4AndSayWhy) {
  const std::string pty = StartDevice(GetParam().deviceArgs);
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "2"}), 4) << err;
  EXPECT_NE(err.find(GetParam().why), std::string::npos) << err;
  // A silent device also gives status 4, so the text has to keep the two apart: here something did
  // arrive.
  EXPECT_EQ(err.find("did not answer"), std::string::npos) << err;
}

// The two replies fail at different points. The one of 6 bytes is taken as an answer but has no
// versions in it; the one of 100 bytes is past the 64 named in the case and does not count as a
// valid answer.
INSTANTIATE_TEST_SUITE_P(
    Kytflash, ConnectReplies,
    ::testing::Values(ReplyCase{"SixByteReply", {"--version-bytes", "6"}, "carries no versions"},
                      ReplyCase{"ReplyLongerThan64Bytes", {"--version-bytes", "100"},
                                "no valid answer to the connect command"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kytflash, SixByteConnectReplyLogsTheBadParameterLine) {
  const std::string pty = StartDevice({"--version-bytes", "6"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"connect", "--port", pty, "--json"}), 4);
  const auto lines = Lines(out);
  EXPECT_EQ(CountContaining(lines, "错误的参数"), 1) << out;
  // The versions event is still sent, with null for both, so a program reading the events can tell
  // missing versions from empty ones.
  EXPECT_EQ(CountContaining(lines, "\"boot\":null,\"app\":null"), 1) << out;
}

// Damaged frames are no sign of life: the device that answers Connect and
// then sends only frames that fail their checksum is silent.
TEST_F(Kytflash, OnlyDamagedFramesEndWithStatus4AfterTheTimeout) {
  const std::string pty =
      StartDevice({"--corrupt", "1", "--retry-ms", "100", "--idle-timeout", "40"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2"}), 4) << err;
  EXPECT_NE(err.find("kytflash: the device on " + pty + " sent no valid frame for 2 s during the erase (only damaged ones)"),
            std::string::npos)
      << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "开始启动升级流程"));
}

// Devices busy going nowhere: each keeps sending valid frames, but none
// moves the upgrade on, and the run gives up on its bound with status 4,
// saying on which port and in which phase. A slow erase that reports its
// progress and ends within the erase bound still succeeds.
struct StallCase {
  const char* name;
  std::vector<std::string> deviceArgs;
  std::vector<std::string> hostArgs;
  int status;
  std::string says;  // in the message, after the port; empty for success
  bool started;      // the start frame went out
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stalls : public Kytflash, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalls, EndOnTheirBoundWithStatus4AndSayWhere) {
  const StallCase& c = GetParam();
  std::vector<std::string> args = c.deviceArgs;
  args.insert(args.end(), {"--idle-timeout", "30"});
  const std::string pty = StartDevice(args);
  ASSERT_FALSE(pty.empty());
  std::vector<std::string> argv = {kytflash, "upgrade", hexPath, "--port", pty};
  argv.insert(argv.end(), c.hostArgs.begin(), c.hostArgs.end());
  // Every stall here ends within seconds; a run still going after 25 s
  // (the device keeps it busy for 30) never would.
  Child run(Child::Launch{argv, dir.File("kytflash.out"), dir.File("kytflash.err"), {}});
  ASSERT_TRUE(run.started());
  const std::optional<int> status = run.Wait(25'000);
  out = test::ReadFile(dir.File("kytflash.out"));
  err = test::ReadFile(dir.File("kytflash.err"));
  EXPECT_EQ(status, std::optional<int>(c.status)) << err;
  if (!c.says.empty()) {
    EXPECT_NE(err.find("kytflash: the device on " + pty + " " + c.says), std::string::npos) << err;
  }
  EXPECT_EQ(HasLogLine(Lines(out), "开始启动升级流程"), c.started) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, Stalls,
    ::testing::Values(
        StallCase{"ErasingForever",
                  {"--stall", "erasing", "--retry-ms", "100"},
                  {"--timeout", "1.5", "--erase-timeout", "3"},
                  4,
                  "still reports erasing its flash after 3 s",
                  true},
        StallCase{"EraseLongerThanItsBound",
                  {"--erase-ms", "20000", "--erasing-reports", "200"},
                  {"--timeout", "2", "--erase-timeout", "3"},
                  4,
                  "still reports erasing its flash after 3 s",
                  true},
        StallCase{"SlowEraseWithinItsBound",
                  {"--erase-ms", "3000", "--erasing-reports", "30", "--chunk", "4096"},
                  {"--timeout", "1"},
                  0,
                  "",
                  true},
        StallCase{"ConnectRepliesAfterTheStart",
                  {"--stall", "connect", "--retry-ms", "100"},
                  {"--timeout", "1.5"},
                  4,
                  "made no progress for 1.5 s during the erase: it answers the connect command again and again",
                  true},
        StallCase{"RequestsPastTheEnd",
                  {"--stall", "past-end", "--retry-ms", "100"},
                  {"--timeout", "1.5"},
                  4,
                  "made no progress for 1.5 s during the transfer: it asks only for pieces past the image's end",
                  true},
        StallCase{"FramesOfAnUnknownCommand",
                  {"--stall", "unknown", "--retry-ms", "100"},
                  {"--timeout", "1.5"},
                  4,
                  "sent no frame the host can use for 1.5 s during the erase, only frames the host does not "
                  "know (command 0x5A)",
                  true},
        // The host's own frames coming back are no answer: no upgrade starts.
        StallCase{"LineThatLoopsBack",
                  {"--echo", "--silent"},
                  {"--timeout", "1.5"},
                  4,
                  "did not answer the connect command within 1.5 s: only the host's own frames came back",
                  false},
        StallCase{"EchoingDeviceStillUpgrades", {"--echo", "--chunk", "4096"}, {"--timeout", "2"}, 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply without versions is not the device's go-ahead: nothing that would
// make it erase its flash is sent.
TEST_F(Kytflash, UpgradeAfterAReplyWithoutVersionsSendsNoStart) {
  const std::string pty = StartDevice({"--version-bytes", "6", "--idle-timeout", "1"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "2"}), 4) << err;
  EXPECT_NE(err.find("kytflash: the device on " + pty + " answered the connect command without its versions"),
            std::string::npos)
      << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "开始启动升级流程")) << out;
  EXPECT_NE(DeviceStatus(), std::optional<int>(0));
  EXPECT_NE(test::ReadFile(dir.File("devsim.err")).find("no start frame came"), std::string::npos)
      << test::ReadFile(dir.File("devsim.err"));
}

// Polls `path` until it holds `needle`; false after `timeoutMs`.
bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs) {
  // A steady clock, so that a change of the system time cannot stretch or cut the wait. The time
  // is checked before each read, so a timeout of 0 returns false without a look at the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads the whole file anew each round, because another process is still writing it. The poll
    // below has no descriptors and serves as a sleep of 20 ms.
    if (test::ReadFile(path).find(needle) != std::string::npos) return true;
    ::poll(nullptr, 0, 20);
  }
  return false;
}

// The name goes into both the test's name and the message expected from kytflash, so it must be
// the signal's real name.
struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public Kytflash, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Interrupted, JsonStillEndsWithTheResultAndItsOwnStatus) {
  const std::string pty = StartDevice({"--silent"});
  ASSERT_FALSE(pty.empty());
  const std::string outPath = dir.File("kytflash.out");
  // Started directly and not through Run, which returns only after the program has ended and
  // leaves no chance to send a signal.
  Child c(Child::Launch{{KYTFLASH, "connect", "--port", pty, "--json", "--timeout", "60"},
                        outPath, dir.File("kytflash.err"), {}});
  ASSERT_TRUE(c.started());
  // The signal must wait for this line. Sent earlier, it could reach kytflash before it is ready
  // to handle it and end it without a result.
  ASSERT_TRUE(WaitForText(outPath, "发送连接KYT设备指令", 10'000)) << test::ReadFile(outPath);
  ASSERT_EQ(::kill(c.pid(), GetParam().signal), 0);
  // The shell's convention for a program ended by a signal: SIGINT is 2 and gives 130, SIGTERM is
  // 15 and gives 143, SIGHUP is 1 and gives 129.
  const int expected = 128 + GetParam().signal;
  EXPECT_EQ(c.Wait(kRunBoundMs), std::optional<int>(expected));
  const auto lines = Lines(test::ReadFile(outPath));
  ASSERT_FALSE(lines.empty());
  // A last line that is a whole result event shows that kytflash ended in order and was not cut
  // off by the signal.
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\",\"port\":\"" + pty +
                                       "\",\"status\":" + std::to_string(expected) +
                                       ",\"message\":\"interrupted by " + GetParam().name))
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Kytflash, Interrupted,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal in the middle of a transfer, while the device asks as fast as it
// can: the run ends in order with the signal's status, the image left
// unfinished.
TEST_F(Kytflash, SignalDuringATransferEndsItInOrder) {
  // Large enough that 64-byte requests take seconds.
  std::vector<uint8_t> flash = test::PatternBytes(BOOT_AREA_SIZE + 2 * 1024 * 1024, 22);
  test::PutVersionBlock(flash, 0x400, BOOT_VERSION_HEAD, 0x56010000, BOOT_VERSION_TAIL);
  test::PutVersionBlock(flash, BOOT_AREA_SIZE + 0x200, APP_VERSION_HEAD, 0x56010203, APP_VERSION_TAIL);
  const std::string large = dir.File("large.hex");
  test::WriteFile(large, test::HexFile(BOOT_AREA_BASE, flash, 32));
  // The device gives up a second after the host stops asking.
  const std::string pty = StartDevice({"--chunk", "64", "--idle-timeout", "1"});
  ASSERT_FALSE(pty.empty());
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  Child c(Child::Launch{{KYTFLASH, "upgrade", large, "--port", pty, "--timeout", "60"}, outPath, errPath, {}});
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(WaitForText(outPath, "擦除FLASH......OK", 10'000)) << test::ReadFile(outPath);
  ASSERT_EQ(::kill(c.pid(), SIGINT), 0);
  EXPECT_EQ(c.Wait(kRunBoundMs), std::optional<int>(128 + SIGINT));
  const std::string errText = test::ReadFile(errPath);
  EXPECT_NE(errText.find("kytflash: interrupted by SIGINT during the upgrade: the device on " + pty +
                         " holds a partial image; upgrade it again"),
            std::string::npos)
      << errText;
  EXPECT_EQ(CountContaining(Lines(test::ReadFile(outPath)), "升级成功"), 0);
  EXPECT_NE(DeviceStatus(), std::optional<int>(0));
}

// The first process found whose parent is `parent`, or -1.
pid_t ChildOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries such as self or meminfo are not processes. What passes is all digits, so the stol
    // below can read it.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::ReadFile(entry.path().string() + "/stat");
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    // A process can end between the listing and the read, which leaves no usable text.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// Takes the same signal cases and adds SIGKILL, which a program cannot catch.
class DemoDevice : public Kytflash, public ::testing::WithParamInterface<SignalCase> {};

// However kytflash ends, the emulated device it started ends with it: by
// its own cleanup after SIGINT, SIGTERM and SIGHUP, by the kernel after
// SIGKILL.
TEST_P(DemoDevice, EndsWithItsParent) {
  // Orphans come to this process, so that the device can be reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A device that never answers keeps kytflash waiting.
  const std::string script = dir.File("silent-devsim");
  // exec replaces the shell with the device, so the process keeps its pid and ChildOf finds the
  // device itself, not a shell around it. "$@" passes on the arguments that kytflash gives.
  test::WriteFile(script, "#!/bin/sh\nexec '" + std::string(KYT_DEVSIM) + "' \"$@\" --silent\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ::setenv("KYT_DEVSIM", script.c_str(), 1);
  const std::string outPath = dir.File("kytflash.out");
  // The variable is set just around this launch: the child gets it in its environment, and later
  // tests do not see it.
  Child c(Child::Launch{{KYTFLASH, "--demo", "connect", "--timeout", "60"}, outPath,
                        dir.File("kytflash.err"), {}});
  ::unsetenv("KYT_DEVSIM");
  ASSERT_TRUE(c.started());
  // The command has been logged, so the device is running by now and ChildOf can find it.
  ASSERT_TRUE(WaitForText(outPath, "发送连接KYT设备指令", 10'000)) << test::ReadFile(outPath);
  const pid_t device = ChildOf(c.pid());
  ASSERT_GT(device, 0);
  // Opened while the device still lives. A pidfd stays tied to this one process even if its number
  // is used again, and it becomes readable when the process ends, although it is no direct child
  // of this test.
  const int deviceFd = static_cast<int>(::syscall(SYS_pidfd_open, device, 0));
  ASSERT_GE(deviceFd, 0);

  ASSERT_EQ(::kill(c.pid(), GetParam().signal), 0);
  // Asks only that it ended. The status depends on the signal and is the subject of the test
  // above.
  EXPECT_TRUE(c.Wait(kRunBoundMs).has_value());
  pollfd p{deviceFd, POLLIN, 0};
  // poll gives 1 once the device has ended and 0 after 10 s.
  const bool ended = ::poll(&p, 1, 10'000) == 1;
  EXPECT_TRUE(ended) << "the emulated device outlived kytflash";
  // Without this the waitpid below would block for as long as a surviving device runs. If kytflash
  // has already reaped the device, waitpid returns at once with an error, which does no harm.
  if (!ended) ::kill(device, SIGKILL);
  int st = 0;
  ::waitpid(device, &st, 0);
  ::close(deviceFd);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(Kytflash, DemoDevice,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGKILL", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds a function instead of a path, because the cases are built before any test has its folder.
// The test calls it with its own dir.
struct NotSerialCase {
  const char* name;
  std::function<std::string(const test::TempDir&)> make;  // returns the path
};
void PrintTo(const NotSerialCase& c, std::ostream* os) { *os << c.name; }

class NotASerialPort : public Kytflash, public ::testing::WithParamInterface<NotSerialCase> {};

// Each path exists and is no serial port, so the message must differ from the "No such file or
// directory" of a wrong name.
TEST_P(NotASerialPort, IsSaidPlainly) {
  const std::string path = GetParam().make(dir);
  EXPECT_EQ(Run({"connect", "--port", path}), 3);
  EXPECT_NE(err.find("cannot open " + path + ": not a serial port"), std::string::npos) << err;
  EXPECT_TRUE(HasLogLine(Lines(out), "打开KYT串口设备失败: not a serial port")) << out;
}

// /dev/null is a character device like a terminal and still has to be refused. Opening a FIFO
// without a partner can block, so that case also guards against a hang, which Run would report as
// -2.
INSTANTIATE_TEST_SUITE_P(
    Kytflash, NotASerialPort,
    ::testing::Values(NotSerialCase{"DevNull", [](const test::TempDir&) { return std::string("/dev/null"); }},
                      NotSerialCase{"RegularFile",
                                    [](const test::TempDir& d) {
                                      test::WriteFile(d.File("plain"), "x");
                                      return d.File("plain");
                                    }},
                      NotSerialCase{"Fifo",
                                    [](const test::TempDir& d) {
                                      ::mkfifo(d.File("fifo").c_str(), 0600);
                                      return d.File("fifo");
                                    }},
                      NotSerialCase{"Folder", [](const test::TempDir& d) { return d.path(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A name without a folder is looked up under /dev, and the message shows the full path so that the
// user sees what was opened.
TEST_F(Kytflash, ABarePortNameSaysWhatWasTried) {
  EXPECT_EQ(Run({"connect", "--port", "kyt-no-such-ttyACM9"}), 3);
  EXPECT_NE(err.find("cannot open /dev/kyt-no-such-ttyACM9: No such file or directory"),
            std::string::npos)
      << err;
}

// A bare name is a node under /dev; anything with a '/' is a path as it
// stands, relative to the working folder, and is named so.
TEST_F(Kytflash, APortWithASlashIsAPathAsGiven) {
  const std::string pty = StartDevice({"--link", dir.File("kyt0")});
  ASSERT_TRUE(pty.starts_with("/dev/pts/")) << pty;
  runIn = dir.path().string();
  EXPECT_EQ(Run({"connect", "--port", "./kyt0", "--json", "--timeout", "5"}), 0) << err;
  const auto lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\",\"port\":\"./kyt0\",\"status\":0"))
      << lines.back();
  // "pts/N" is no bare name: here it is the folder's pts/N, which is not there.
  const std::string relative = pty.substr(5);
  EXPECT_EQ(Run({"connect", "--port", relative, "--json", "--timeout", "5"}), 3) << err;
  EXPECT_NE(err.find("cannot open " + relative + ": No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(Lines(out).back(), "{\"event\":\"result\",\"port\":\"" + relative +
                                   "\",\"status\":3,\"message\":\"cannot open " + relative +
                                   ": No such file or directory\"" + PortFields() + "}");
}

// One device given twice, however spelt, would be opened twice at once: a
// false "busy" and a record of a failure for a device that was flashed. It
// is refused before any port is touched.
TEST_F(Kytflash, OneDeviceNamedTwiceIsAUsageError) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string link = dir.File("link-to-it");
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  const std::string doubled = "/dev//" + pty.slavePath().substr(5);
  for (const std::string& other : {link, doubled}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Run({"connect", "--port", pty.slavePath(), "--port", other, "--timeout", "1"}), 1) << err;
    EXPECT_NE(err.find("kytflash: --port " + other + " is the same device as --port " + pty.slavePath()),
              std::string::npos)
        << err;
    EXPECT_TRUE(pty.Read(1, 100).empty());  // no connect command was sent
  }
}

// A lock file in /run/lock (LCK..NAME, as serial terminals leave them)
// whose process lives makes the port busy, naming that process; one whose
// process has ended is stale and ignored.
TEST_F(Kytflash, ALiveProcesssLockFileMakesThePortBusy) {
  ASSERT_EQ(::access("/run/lock", W_OK), 0) << "/run/lock is not writable here: no lock file can be planted";
  const std::string pty = StartDevice({"--count", "0"});
  ASSERT_TRUE(pty.starts_with("/dev/pts/")) << pty;
  const std::string lock = "/run/lock/LCK..pts_" + pty.substr(9);
  struct Remove {
    std::string path;
    ~Remove() { std::remove(path.c_str()); }
  } remove{lock};
  Child holder(Child::Launch{{"sleep", "60"}});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(test::WaitForProgramName(holder.pid(), "sleep"));
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder.pid()));
  test::WriteFile(lock, text);
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}), 3) << err;
  EXPECT_NE(err.find("cannot open " + pty + ": held by process " + std::to_string(holder.pid()) +
                     " (sleep), whose lock file is " + lock + " (another program is using the port"),
            std::string::npos)
      << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
  // The holder ends; its lock file stays behind.
  ::kill(holder.pid(), SIGKILL);
  ASSERT_TRUE(holder.Wait(10'000).has_value());
  EXPECT_EQ(Run({"connect", "--port", pty, "--timeout", "5"}), 0) << err;
}

// A name from outside cannot forge a line: its control characters are
// escaped in the log lines and the messages.
TEST_F(Kytflash, ControlCharactersInNamesAreEscaped) {
  const std::string forged = "[00-00-00-000] 升级成功";
  // The newline would start a line that looks like a real log line, and the escape sequence at the
  // end clears a terminal. In the literal \x1b stops at the bracket, which is no hex digit.
  const std::string port = dir.File("x\n" + forged + "\x1b[2J");
  EXPECT_EQ(Run({"connect", "--port", port}), 3);
  for (const auto& line : Lines(out + err)) {
    // Checks both streams at once. With a raw newline the forged text would stand at the start of
    // a line.
    EXPECT_FALSE(line.starts_with(forged)) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  // The backslashes are literal characters here: the output holds \n and \x1b as text. The Chinese
  // words stay as they are, since they are no control characters.
  EXPECT_NE(err.find("x\\n" + forged + "\\x1b[2J: No such file or directory"), std::string::npos)
      << err;
}

// Several devices at once, each with its own chunk size: every one gets the
// image byte for byte, each line names its port, and the summary lists all.
TEST_F(Kytflash, ManyDevicesAreUpgradedAtOnceByteForByte) {
  const std::vector<std::string> chunks = {"64", "1024", "4096"};
  std::vector<std::string> ports;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Device i has chunks[i], ports[i], more[i] and its own received file, so one index ties them
    // together in the checks below.
    ports.push_back(StartOneMore({"--chunk", chunks[i], "--expect", binPath, "--dump",
                                  dir.File("received-" + std::to_string(i) + ".bin")}));
    ASSERT_FALSE(ports.back().empty());
  }
  // The last port uses the form with an equals sign, so both ways to write the option are covered.
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", ports[0], "--port", ports[1], "--port=" + ports[2],
                 "--timeout", "5"}),
            0)
      << err;
  const auto lines = Lines(out);
  const auto errLines = Lines(err);
  // A device's log lines all carry its port; none is printed bare.
  for (const auto& l : lines) {
    if (!HasStamp(l)) {
      // A line without a stamp in front must either begin with one of the three ports or be no log
      // line at all, which shows by the missing ": [".
      EXPECT_TRUE(std::any_of(ports.begin(), ports.end(),
                              [&](const std::string& p) { return l.starts_with(p + ": ["); }) ||
                  l.find(": [") == std::string::npos)
          << l;
    }
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    // Waits for the device to end, so its dump is complete when it is read next.
    EXPECT_EQ(more[i]->Wait(20'000), std::optional<int>(0));
    EXPECT_EQ(test::ReadFile(dir.File("received-" + std::to_string(i) + ".bin")), app);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(ports[i] + ": [") && l.ends_with("] 升级成功");
    })) << out;
    // The summary's row: port, result, bytes.
    EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(), [&](const std::string& l) {
      // The space after the port is needed: without it /dev/pts/1 would also match the row of
      // /dev/pts/10.
      return l.starts_with(ports[i] + " ") && l.find(" ok ") != std::string::npos &&
             l.find(" 131109 ") != std::string::npos;
    })) << err;
  }
  EXPECT_NE(err.find("kytflash: 3 devices: 3 ok, 0 skipped, 0 failed"), std::string::npos) << err;
}

// Options, expected status and summary words for one run over several devices. results[i] belongs
// to devices[i], so both lists must have the same length.
struct ManyCase {
  const char* name;
  std::vector<std::vector<std::string>> devices;  // the first always succeeds
  int status;
  std::vector<std::string> results;  // per device, in the summary
};
void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.name; }

class ManyDevicesFailing : public Kytflash, public ::testing::WithParamInterface<ManyCase> {};

// A failing device neither stops nor spoils the others; the status is the
// failures' own when they agree, else 6.
TEST_P(ManyDevicesFailing, LeaveTheOthersAloneAndSetTheStatus) {
  const ManyCase& c = GetParam();
  // One timeout for all devices, short because the silent ones use it up in full.
  std::vector<std::string> args = {"upgrade", hexPath, "--timeout", "2"};
  std::vector<std::string> ports;
  for (const auto& deviceArgs : c.devices) {
    ports.push_back(StartOneMore(deviceArgs));
    ASSERT_FALSE(ports.back().empty());
    args.insert(args.end(), {"--port", ports.back()});
  }
  EXPECT_EQ(Run(args), c.status) << err;
  const auto errLines = Lines(err);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(), [&](const std::string& l) {
      return l.starts_with(ports[i] + " ") && l.find(" " + c.results[i] + " ") != std::string::npos;
    })) << err;
  }
  // The healthy device judges for itself whether its transfer was complete.
  EXPECT_EQ(more[0]->Wait(20'000), std::optional<int>(0));
}

// An unplugged device alone gives 5 and a silent one 4, so the first case has no common status and
// gives 6. In the second both failures give 4, and the device that succeeded does not count in
// that choice.
INSTANTIATE_TEST_SUITE_P(
    Kytflash, ManyDevicesFailing,
    ::testing::Values(
        ManyCase{"UnpluggedAndSilentDiffer",
                 {{"--chunk", "512"}, {"--chunk", "256", "--unplug-after", "20000"}, {"--silent"}},
                 6,
                 {"ok", "unplugged", "silent"}},
        ManyCase{"TwoSilentGiveStatus4",
                 {{"--chunk", "1024"}, {"--silent"}, {"--silent"}},
                 4,
                 {"ok", "silent", "silent"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that stops reading its line while it keeps asking for more
// fills the line with answers; the others go on meanwhile, and it ends on
// its own timeout. The healthy device has few pieces to ask for and the
// stuck one a long timeout, so that the order holds on a slow machine too
// (a sanitizer build under load), yet a loop held up by the stuck line
// would still finish the healthy one only after the stuck one ends.
TEST_F(Kytflash, ADeviceThatStopsReadingHoldsUpNoOther) {
  const std::string normal = StartOneMore({"--chunk", "1024", "--expect", binPath});
  const std::string stuck =
      StartOneMore({"--chunk", "4096", "--retry-ms", "10", "--deaf-after", "1"});
  ASSERT_FALSE(normal.empty());
  ASSERT_FALSE(stuck.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", stuck, "--port", normal, "--timeout", "8"}), 4)
      << err;
  EXPECT_EQ(more[0]->Wait(20'000), std::optional<int>(0));
  const auto done = err.find("upgrade complete: 131109 bytes");
  const auto stalled = err.find("the device on " + stuck + " made no progress for 8 s during the transfer: it keeps asking for offset ");
  ASSERT_NE(done, std::string::npos) << err;
  ASSERT_NE(stalled, std::string::npos) << err;
  EXPECT_LT(done, stalled) << err;
  const auto errLines = Lines(err);
  EXPECT_TRUE(std::any_of(errLines.begin(), errLines.end(), [&](const std::string& l) {
    return l.starts_with(stuck + " ") && l.find(" silent ") != std::string::npos;
  })) << err;
}

// Alone, too: the answers that fill the line wait without holding up the
// loop, the run ends on its timeout and the port is let go at once.
TEST_F(Kytflash, ASingleDeviceThatStopsReadingEndsOnItsTimeout) {
  const std::string pty = StartDevice({"--chunk", "4096", "--retry-ms", "10", "--deaf-after", "1"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "1"}), 4) << err;
  EXPECT_NE(err.find("the device on " + pty + " made no progress for 1 s during the transfer: it keeps asking for offset "),
            std::string::npos)
      << err;
}

TEST_F(Kytflash, ManyDevicesInJsonTagEveryEventWithItsPort) {
  const std::string a = StartOneMore({"--chunk", "2048"});
  const std::string b = StartOneMore({"--silent"});
  ASSERT_FALSE(a.empty() || b.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", a, "--port", b, "--json", "--timeout", "2"}), 4);
  const auto lines = Lines(out);
  // Two results and the closing summary at the least. The loop below leaves out the last line,
  // which speaks for the whole run and has no port.
  ASSERT_GE(lines.size(), 3u);
  // The load's lines come before any port; every other event names one.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const bool tagged = lines[i].find("\"port\":\"" + a + "\"") != std::string::npos ||
                        lines[i].find("\"port\":\"" + b + "\"") != std::string::npos;
    const bool load = lines[i].find("\"event\":\"log\"") != std::string::npos &&
                      lines[i].find("\"port\"") == std::string::npos;
    EXPECT_TRUE(tagged || load) << lines[i];
  }
  // The comma after the status keeps the number whole, so 0 cannot match a longer one.
  EXPECT_EQ(CountContaining(lines, "{\"event\":\"result\",\"port\":\"" + a + "\",\"status\":0,"), 1);
  EXPECT_EQ(CountContaining(lines, "{\"event\":\"result\",\"port\":\"" + b + "\",\"status\":4,"), 1);
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\",\"status\":4,\"message\":\"2 devices: 1 ok, 0 skipped, 1 failed\""))
      << lines.back();
}

TEST_F(Kytflash, AllWithoutADevicePortGivesStatus3) {
  // This machine's ports may be any; a port named ttyACM<n> is not expected
  // on a build machine. Skip where one is plugged in.
  bool acm = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev")) {
    acm = acm || e.path().filename().string().starts_with("ttyACM");
  }
  // With such a port present --all could open real hardware, and the result would depend on the
  // machine.
  if (acm) GTEST_SKIP() << "a ttyACM port is present here";
  EXPECT_EQ(Run({"upgrade", hexPath, "--all"}), 3);
  EXPECT_NE(err.find("no KYT device port found"), std::string::npos) << err;
}

// One JSON line per device and upgrade, only ever appended: the image's
// digests and versions, and what the device reported.
TEST_F(Kytflash, RecordGetsOneWholeLinePerDeviceAndIsOnlyAppended) {
  const std::string record = dir.File("record.jsonl");
  test::WriteFile(record, "{\"earlier\":true}\n");
  const std::string a = StartOneMore({"--chunk", "1024", "--app", "V1.0.9"});
  const std::string b = StartOneMore({"--silent"});
  ASSERT_FALSE(a.empty() || b.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", a, "--port", b, "--record", record, "--timeout", "2"}), 4)
      << err;
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), 3u) << test::ReadFile(record);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  const std::string sha = Sha256Hex(reinterpret_cast<const uint8_t*>(app.data()), app.size());
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(reinterpret_cast<const uint8_t*>(app.data()), app.size()));
  const std::string hexText = test::ReadFile(hexPath);
  const std::string fileSha = Sha256Hex(reinterpret_cast<const uint8_t*>(hexText.data()), hexText.size());
  const std::string image = ",\"file\":\"app.hex\",\"sha256\":\"" + sha + "\",\"fileSha256\":\"" + fileSha +
                            "\",\"crc32\":\"" + crc +
                            "\",\"imageBoot\":\"V1.0.0\",\"imageApp\":\"V1.2.3\"";
  int seen = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    SCOPED_TRACE(l);
    EXPECT_TRUE(l.starts_with("{\"time\":\"20") && l.ends_with("}"));
    EXPECT_NE(l.find(image), std::string::npos);
    if (l.find("\"port\":\"" + a + "\"") != std::string::npos) {
      ++seen;
      EXPECT_NE(l.find("\"result\":\"ok\",\"status\":0,"), std::string::npos);
      EXPECT_NE(l.find("\"bytes\":131109,"), std::string::npos);
      EXPECT_NE(l.find("\"deviceBoot\":\"V1.0.0\",\"deviceApp\":\"V1.0.9\"" + PortFields() + ",\"attempt\":1}"),
                std::string::npos);
    }
    if (l.find("\"port\":\"" + b + "\"") != std::string::npos) {
      ++seen;
      EXPECT_NE(l.find("\"result\":\"silent\",\"status\":4,\"reason\":\"the device on " + b + " did not answer"),
                std::string::npos);
      EXPECT_NE(l.find("\"deviceBoot\":null,\"deviceApp\":null" + PortFields() + ",\"attempt\":1}"), std::string::npos);
    }
  }
  EXPECT_EQ(seen, 2);
}

// Whether `line` is one JSON object and nothing else: its braces and
// brackets close where it ends, outside its strings. Two lines written into
// each other are not.
bool IsOneJsonObject(const std::string& line) {
  if (line.empty() || line.front() != '{') return false;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (depth == 0) return i + 1 == line.size();
  }
  return false;
}

// Eight devices that end at about the same time, each on its own thread,
// append to one record: one whole line each.
TEST_F(Kytflash, RecordLinesOfManyDevicesEndingTogetherStayWhole) {
  const std::string record = dir.File("record.jsonl");
  std::vector<std::string> args = {"upgrade", hexPath, "--record", record, "--timeout", "10"};
  std::vector<std::string> ports;
  for (int i = 0; i < 8; ++i) {
    ports.push_back(StartOneMore({"--chunk", "4096"}));
    ASSERT_FALSE(ports.back().empty());
    args.insert(args.end(), {"--port", ports.back()});
  }
  EXPECT_EQ(Run(args), 0) << err;
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), ports.size()) << test::ReadFile(record);
  for (const std::string& l : lines) {
    EXPECT_TRUE(IsOneJsonObject(l)) << l;
    EXPECT_EQ(l.find("\"time\":"), l.rfind("\"time\":")) << l;  // one line's fields, once
    EXPECT_NE(l.find("\"result\":\"ok\",\"status\":0,"), std::string::npos) << l;
  }
  for (const std::string& port : ports) {
    EXPECT_EQ(CountContaining(lines, "\"port\":\"" + port + "\","), 1) << port;
  }
  EXPECT_NE(err.find("8 devices: 8 ok, 0 skipped, 0 failed"), std::string::npos) << err;
}

// Upgrade done is believed only when every byte other than 0xFF was asked
// for: a device that ends early fails with status 7 and says what it never
// asked for; one that skips blank pieces succeeds.
TEST_F(Kytflash, DoneBeforeTheWholeImageWasAskedForIsStatus7) {
  const std::string record = dir.File("record.jsonl");
  const std::string pty = StartDevice({"--chunk", "1024", "--done-early", "5"});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record, "--timeout", "5"}), 7) << err;
  std::size_t first = 5120;
  while (static_cast<uint8_t>(app[first]) == 0xFF) ++first;
  const auto missing = std::count_if(app.begin() + 5120, app.end(), [](char c) { return static_cast<uint8_t>(c) != 0xFF; });
  char at[16];
  std::snprintf(at, sizeof at, "0x%08zX", first);
  EXPECT_NE(err.find("kytflash: the device on " + pty + " reported done but never asked for " +
                     std::to_string(missing) + " bytes, the first at " + at),
            std::string::npos)
      << err;
  const auto lines = Lines(out);
  EXPECT_EQ(CountContaining(lines, "升级成功"), 0) << out;
  EXPECT_TRUE(HasLogLine(lines, "设备报告升级完成，但从未请求固件的" + std::to_string(missing) +
                                    "字节，第一个位于偏移" + at))
      << out;
  const std::string line = test::ReadFile(record);
  EXPECT_NE(line.find("\"result\":\"incomplete\",\"status\":7,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"bytes\":5120,"), std::string::npos) << line;
}

// A device that falls silent once mid-way: the run gives up on it, and the
// next run (connect, then start) flashes it whole.
TEST_F(Kytflash, ADeviceThatStallsOnceIsFlashedByTheNextRun) {
  const std::string pty = StartDevice({"--chunk", "1024", "--stall-once", "8", "--expect", binPath});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "1"}), 4) << err;
  EXPECT_NE(err.find("the device on " + pty + " went silent"), std::string::npos) << err;
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--timeout", "5"}), 0) << err;
  EXPECT_TRUE(Lines(out).back().ends_with("] 升级成功")) << out;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
}

// --retries: a device that fails as status 4 or 7 is connected and started
// again on its port, each try a record line of its own; other failures are
// not tried again, and the status is the last try's.
struct RetryCase {
  const char* name;
  std::vector<std::string> device;  // kyt-devsim's faults
  std::string retries;
  int status;
  int attempts;  // record lines, numbered from 1
  std::string lastResult;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public Kytflash, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, TryAgainOnlyAfterASilentOrIncompleteRun) {
  const RetryCase& c = GetParam();
  const std::string record = dir.File("record.jsonl");
  std::vector<std::string> device = {"--chunk", "1024"};
  device.insert(device.end(), c.device.begin(), c.device.end());
  const std::string pty = StartDevice(device);
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record, "--timeout", "1", "--retries", c.retries}),
            c.status)
      << err;
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.attempts)) << test::ReadFile(record);
  const int of = std::stoi(c.retries) + 1;
  for (int i = 0; i < c.attempts; ++i) {
    EXPECT_TRUE(lines[i].ends_with(",\"attempt\":" + std::to_string(i + 1) + "}")) << lines[i];
    if (i + 1 < c.attempts) {
      EXPECT_NE(err.find("kytflash: " + pty + ": trying again (attempt " + std::to_string(i + 2) + " of " +
                         std::to_string(of) + ")"),
                std::string::npos)
          << err;
    }
  }
  EXPECT_EQ(CountContaining(Lines(err), "trying again"), c.attempts - 1) << err;
  EXPECT_NE(lines.back().find("\"result\":\"" + c.lastResult + "\",\"status\":" + std::to_string(c.status)),
            std::string::npos)
      << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, Retries,
    ::testing::Values(RetryCase{"SilentOnceThenOk", {"--stall-once", "8"}, "2", 0, 2, "ok"},
                      RetryCase{"DoneEarlyEveryTime", {"--done-early", "5"}, "2", 7, 3, "incomplete"},
                      RetryCase{"NoRetriesAsBefore", {"--stall-once", "8"}, "0", 4, 1, "silent"},
                      RetryCase{"UnpluggedIsNotRetried", {"--unplug-after", "5000"}, "3", 5, 1, "unplugged"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad file (2) or a port that is not there (3) is no reason to try again.
TEST_F(Kytflash, RetriesLeaveFileAndPortFailuresAlone) {
  const std::string record = dir.File("record.jsonl");
  test::WriteFile(dir.File("bad.hex"), ":00000001FE\n");
  EXPECT_EQ(Run({"upgrade", dir.File("bad.hex"), "--port", "/dev/null", "--record", record, "--retries", "3"}), 2)
      << err;
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", dir.File("none"), "--record", record, "--retries", "3"}), 3) << err;
  EXPECT_EQ(err.find("trying again"), std::string::npos) << err;
  EXPECT_EQ(Lines(test::ReadFile(record)).size(), 1u) << test::ReadFile(record);
}

// --wait: a port that appears late is served; one that never does is
// status 3, saying that it waited.
TEST_F(Kytflash, WaitServesAPortThatAppearsLate) {
  const std::string link = dir.File("kyt0");
  Child flasher(Child::Launch{{kytflash, "upgrade", hexPath, "--wait", "10", "--port", link, "--timeout", "5"},
                              dir.File("kytflash.out"), dir.File("kytflash.err"), {}});
  ASSERT_TRUE(flasher.started());
  ASSERT_TRUE(WaitForText(dir.File("kytflash.err"), "waiting up to", 5'000)) << test::ReadFile(dir.File("kytflash.err"));
  ASSERT_FALSE(StartDevice({"--link", link, "--expect", binPath}).empty());
  EXPECT_EQ(flasher.Wait(kRunBoundMs), std::optional<int>(0)) << test::ReadFile(dir.File("kytflash.err"));
  EXPECT_TRUE(Lines(test::ReadFile(dir.File("kytflash.out"))).back().ends_with("] 升级成功"));
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
}

TEST_F(Kytflash, WaitForAPortThatNeverAppearsIsStatus3) {
  const std::string link = dir.File("kyt0");
  EXPECT_EQ(Run({"connect", "--wait", "0.3", "--port", link}), 3) << err;
  EXPECT_NE(err.find("kytflash: no device appeared at " + link + " within 0.3 s (--wait)"), std::string::npos)
      << err;
}

TEST_F(Kytflash, BlankPiecesTheDeviceSkipsAreNoGap) {
  // The application with 8 KiB of erased flash in its middle and at its end.
  std::string blank = app;
  std::fill_n(blank.begin() + 4096, 8192, '\xFF');
  std::fill(blank.end() - 1061, blank.end(), '\xFF');
  std::vector<uint8_t> flash = test::PatternBytes(BOOT_AREA_SIZE, 21);
  test::PutVersionBlock(flash, 0x400, BOOT_VERSION_HEAD, 0x56010000, BOOT_VERSION_TAIL);
  flash.insert(flash.end(), blank.begin(), blank.end());
  const std::string hex = dir.File("blank.hex");
  const std::string bin = dir.File("blank.bin");
  test::WriteFile(hex, test::HexFile(BOOT_AREA_BASE, flash, 32));
  test::WriteFile(bin, blank);
  const std::string record = dir.File("record.jsonl");
  const std::string pty = StartDevice({"--chunk", "1024", "--skip-blank", "--expect", bin});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hex, "--port", pty, "--record", record, "--timeout", "5"}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
  const std::size_t served = blank.size() - 8192 - 1061;
  EXPECT_NE(err.find("upgrade complete: " + std::to_string(served) + " bytes"), std::string::npos) << err;
  EXPECT_NE(err.find("the other 9253 bytes are blank (0xFF) and were not asked for"), std::string::npos) << err;
  EXPECT_TRUE(Lines(out).back().ends_with("] 升级成功")) << out;
  const std::string line = test::ReadFile(record);
  EXPECT_NE(line.find("\"result\":\"ok\",\"status\":0,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"bytes\":" + std::to_string(served) + ","), std::string::npos) << line;
}

struct ClosedOutputCase {
  const char* name;
  bool stderrToPipe;           // else standard output is the pipe
  std::vector<std::string> flags;
};
void PrintTo(const ClosedOutputCase& c, std::ostream* os) { *os << c.name; }

class ClosedOutput : public Kytflash, public ::testing::WithParamInterface<ClosedOutputCase> {};

// A reader that goes away mid-upgrade (`kytflash ... | head`) ends that
// output only: the device still gets the whole image, the record its line,
// and the status is the device's.
TEST_P(ClosedOutput, NeverEndsTheUpgrade) {
  const std::string pty = StartDevice({"--chunk", "1024", "--expect", binPath});
  ASSERT_FALSE(pty.empty());
  const std::string record = dir.File("record.jsonl");
  std::vector<std::string> argv = {KYTFLASH, "upgrade", hexPath, "--port", pty, "--record", record};
  argv.insert(argv.end(), GetParam().flags.begin(), GetParam().flags.end());
  // As a shell starts it: a closed pipe would kill it, were it not ignored.
  ::signal(SIGPIPE, SIG_DFL);
  Child::Launch launch{argv, GetParam().stderrToPipe ? dir.File("kytflash.out") : "", dir.File("kytflash.err")};
  launch.stderrToPipe = GetParam().stderrToPipe;
  Child c(launch);
  ASSERT_TRUE(c.started());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.ReadLine(10'000).has_value()) << i;
  c.CloseOutput();
  EXPECT_EQ(c.Wait(kRunBoundMs), std::optional<int>(0));
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"result\":\"ok\",\"status\":0,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"bytes\":131109,"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, ClosedOutput,
    ::testing::Values(ClosedOutputCase{"JsonOnStandardOutput", false, {"--json", "--verbose"}},
                      ClosedOutputCase{"LogLinesOnStandardOutput", false, {"--verbose"}},
                      ClosedOutputCase{"ProgressOnStandardError", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a locale that writes a decimal comma, every number of the record
// and of --json is still a JSON number.
TEST_F(Kytflash, RecordAndJsonNumbersIgnoreACommaLocale) {
  {
    const test::CommaLocale locale;
    ASSERT_TRUE(locale.active()) << test::CommaLocale::Missing();
  }
  const std::string pty = StartDevice({"--chunk", "1024"});
  ASSERT_FALSE(pty.empty());
  const std::string record = dir.File("record.jsonl");
  environment = {std::string("LC_ALL=") + test::CommaLocale::kName};
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record, "--json"}), 0) << err;
  // A number's digits never meet a comma: a comma stands only after a
  // value, before the next key.
  const std::regex commaInNumber("[0-9],[0-9]");
  std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> recorded = Lines(test::ReadFile(record));
  ASSERT_EQ(recorded.size(), 1u);
  lines.push_back(recorded[0]);
  EXPECT_TRUE(std::regex_search(recorded[0], std::regex("\"seconds\":[0-9]+\\.[0-9]{3},\"bytesPerSecond\":[0-9]+,")))
      << recorded[0];
  EXPECT_GT(CountContaining(lines, "\"event\":\"progress\""), 0) << out;
  for (const std::string& l : lines) {
    std::string numbers;  // the line without its strings, whose text may hold commas
    bool inString = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (inString && l[i] == '\\') {
        ++i;
      } else if (l[i] == '"') {
        inString = !inString;
      } else if (!inString) {
        numbers += l[i];
      }
    }
    EXPECT_FALSE(std::regex_search(numbers, commaInNumber)) << l;
  }
}

TEST_F(Kytflash, InterruptedRunStillGetsItsRecordLine) {
  const std::string pty = StartDevice({"--silent"});
  ASSERT_FALSE(pty.empty());
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  Child c(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--port", pty, "--record", record,
                         "--timeout", "60"},
                        outPath, dir.File("kytflash.err"), {}});
  ASSERT_TRUE(c.started());
  // Puts the signal in the middle of the run, after the connect command and well before the 60 s
  // are over.
  ASSERT_TRUE(WaitForText(outPath, "发送连接KYT设备指令", 10'000));
  ASSERT_EQ(::kill(c.pid(), SIGTERM), 0);
  // 128 + 15 = 143, the same number that the record line must hold.
  EXPECT_EQ(c.Wait(kRunBoundMs), std::optional<int>(128 + SIGTERM));
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"result\":\"interrupted\",\"status\":143,\"reason\":\"interrupted by SIGTERM\""),
            std::string::npos)
      << lines[0];
}

TEST_F(Kytflash, RecordThatCannotBeOpenedStopsBeforeAnyDevice) {
  const std::string pty = StartDevice({});
  ASSERT_FALSE(pty.empty());
  // The folder is missing, so the open fails. The record is opened before any connect command goes
  // out, so the device is left alone when its result could not be recorded.
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", dir.File("no/such/folder.jsonl")}), 2);
  EXPECT_NE(err.find("cannot open the record"), std::string::npos) << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
}

struct NotRegularCase {
  const char* name;
  std::function<std::string(const test::TempDir&)> make;  // returns the path
};
void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class RecordNotAFile : public Kytflash, public ::testing::WithParamInterface<NotRegularCase> {};

// A record is a regular file. A FIFO would hold kytflash before any device
// (the open waits for a reader), a device would swallow the lines: each is
// refused at once, before any port is touched.
TEST_P(RecordNotAFile, IsRefusedBeforeAnyDevice) {
  const std::string record = GetParam().make(dir);
  const std::string pty = StartDevice({});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record}), 2) << err;
  EXPECT_NE(err.find("kytflash: cannot open the record " + record + ": not a regular file"), std::string::npos)
      << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, RecordNotAFile,
    ::testing::Values(NotRegularCase{"Fifo",
                                     [](const test::TempDir& d) {
                                       ::mkfifo(d.File("fifo").c_str(), 0600);
                                       return d.File("fifo");
                                     }},
                      NotRegularCase{"Device", [](const test::TempDir&) { return std::string("/dev/full"); }},
                      NotRegularCase{"Folder", [](const test::TempDir& d) { return d.path().string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecordIsFirmwareCase {
  const char* name;
  // Makes the record's path from the firmware file's.
  std::function<std::string(const test::TempDir&, const std::string&)> make;
};
void PrintTo(const RecordIsFirmwareCase& c, std::ostream* os) { *os << c.name; }

class RecordIsTheFirmware : public Kytflash, public ::testing::WithParamInterface<RecordIsFirmwareCase> {};

// A record line appended to the firmware file would spoil it for the next
// upgrade: refused before any device, however the file is named.
TEST_P(RecordIsTheFirmware, IsRefusedBeforeAnyDevice) {
  const std::string record = GetParam().make(dir, hexPath);
  const std::string before = test::ReadFile(hexPath);
  const std::string pty = StartDevice({});
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record}), 2) << err;
  EXPECT_NE(err.find("kytflash: will not append the record to " + record + ": it is the firmware file"),
            std::string::npos)
      << err;
  EXPECT_FALSE(HasLogLine(Lines(out), "发送连接KYT设备指令"));
  EXPECT_TRUE(test::ReadFile(hexPath) == before) << "the firmware file was written to";
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, RecordIsTheFirmware,
    ::testing::Values(RecordIsFirmwareCase{"SamePath", [](const test::TempDir&, const std::string& f) { return f; }},
                      RecordIsFirmwareCase{"OtherSpelling",
                                           [](const test::TempDir& d, const std::string&) {
                                             return d.path().string() + "/./app.hex";
                                           }},
                      RecordIsFirmwareCase{"SymbolicLink",
                                           [](const test::TempDir& d, const std::string& f) {
                                             std::filesystem::create_symlink(f, d.File("link.jsonl"));
                                             return d.File("link.jsonl");
                                           }},
                      RecordIsFirmwareCase{"HardLink",
                                           [](const test::TempDir& d, const std::string& f) {
                                             std::filesystem::create_hard_link(f, d.File("hard.jsonl"));
                                             return d.File("hard.jsonl");
                                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// A record that already fills what kytflash may write: every line fails.
constexpr rlim_t kRecordLimit = 256 * 1024;
void FillRecord(const std::string& path) { test::WriteFile(path, std::string(kRecordLimit - 1, 'x') + "\n"); }

// A line the record cannot take is never lost in silence: the upgrade
// completes, the user is told, and the status says it. The result comes
// last and carries that status.
TEST_F(Kytflash, RecordLineThatCannotBeWrittenIsAnErrorTheUserSees) {
  const std::string pty = StartDevice({"--chunk", "4096", "--count", "2"});
  ASSERT_FALSE(pty.empty());
  const std::string record = dir.File("record.jsonl");
  FillRecord(record);
  fileSizeLimit = kRecordLimit;
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record}), 2);
  EXPECT_TRUE(Lines(out).back().ends_with("] 升级成功")) << out;
  const std::string said = "kytflash: cannot append to the record " + record + ": File too large\n";
  EXPECT_NE(err.find(said + "kytflash: upgrade complete: 131109 bytes"), std::string::npos) << err;
  EXPECT_NE(err.find("; its record line was not written\n"), std::string::npos) << err;

  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record, "--json"}), 2);
  const auto lines = Lines(out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "{\"event\":\"error\",\"port\":\"" + pty +
                                         "\",\"message\":\"cannot append to the record " + record +
                                         ": File too large\"}");
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\",\"port\":\"" + pty +
                                       "\",\"status\":2,\"message\":\"upgrade complete"))
      << lines.back();
  EXPECT_TRUE(lines.back().ends_with("; its record line was not written\"" + PortFields() + "}")) << lines.back();
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0));
  EXPECT_EQ(test::ReadFile(record).size(), kRecordLimit);
}

// A full disk that cuts a line: that device counts as not recorded, and the
// next run's line stands on a line of its own, whole.
TEST_F(Kytflash, RecordLineCutByAFullDiskLeavesTheNextRunsLineWhole) {
  const std::string pty = StartDevice({"--chunk", "4096", "--count", "2"});
  ASSERT_FALSE(pty.empty());
  const std::string record = dir.File("record.jsonl");
  const std::string filler = std::string(kRecordLimit - 101, 'x') + "\n";
  test::WriteFile(record, filler);
  fileSizeLimit = kRecordLimit;
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record}), 2) << err;
  EXPECT_NE(err.find("; its record line was not written\n"), std::string::npos) << err;
  ASSERT_EQ(test::ReadFile(record).size(), kRecordLimit);

  fileSizeLimit.reset();
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", pty, "--record", record}), 0) << err;
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0));
  const auto lines = Lines(test::ReadFile(record).substr(filler.size()));
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(record).substr(filler.size());
  EXPECT_EQ(lines[0].size(), 100u);
  EXPECT_TRUE(lines[0].starts_with("{\"time\":\"20")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("{\"time\":\"20") && lines[1].ends_with("}")) << lines[1];
  EXPECT_NE(lines[1].find("\"result\":\"ok\",\"status\":0,"), std::string::npos) << lines[1];
}

// The same in one run: the first device's line is cut, room comes back
// (here the record is cut shorter, within the file size limit, ending in
// the middle of a line), and the second device's line stands on its own.
TEST_F(Kytflash, RecordLineAfterACutOneInTheSameRunStandsAlone) {
  const std::string a = StartOneMore({"--chunk", "4096"});
  const std::string b = StartOneMore({"--silent"});
  ASSERT_FALSE(a.empty() || b.empty());
  const std::string record = dir.File("record.jsonl");
  test::WriteFile(record, std::string(kRecordLimit - 101, 'x') + "\n");
  Child::Launch launch{{KYTFLASH, "upgrade", hexPath, "--port", a, "--port", b, "--record", record, "--timeout", "2"},
                       dir.File("kytflash.out"), dir.File("kytflash.err")};
  launch.fileSizeLimit = kRecordLimit;
  Child c(launch);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(WaitForText(dir.File("kytflash.err"), "cannot append to the record", 10'000))
      << test::ReadFile(dir.File("kytflash.err"));
  std::filesystem::resize_file(record, kRecordLimit - 2000);
  EXPECT_EQ(c.Wait(kRunBoundMs), std::optional<int>(4));
  const std::string text = test::ReadFile(record);
  ASSERT_EQ(text.substr(0, kRecordLimit - 2000), std::string(kRecordLimit - 2000, 'x'));
  const auto lines = Lines(text.substr(kRecordLimit - 2000));
  ASSERT_EQ(lines.size(), 2u) << text.substr(kRecordLimit - 2000);
  EXPECT_TRUE(lines[0].empty()) << lines[0];  // the end of the line it was left in
  EXPECT_TRUE(lines[1].starts_with("{\"time\":\"20") && lines[1].ends_with("}")) << lines[1];
  EXPECT_NE(lines[1].find("\"port\":\"" + b + "\",\"result\":\"silent\""), std::string::npos) << lines[1];
  EXPECT_NE(test::ReadFile(dir.File("kytflash.err")).find("1 record line not written"), std::string::npos)
      << test::ReadFile(dir.File("kytflash.err"));
}

// With several devices each result keeps its device's status; the last,
// the summary, says what the record missed and carries the exit status.
TEST_F(Kytflash, RecordLinesMissedForSeveralDevicesAreInTheSummary) {
  const std::string a = StartOneMore({"--chunk", "4096"});
  const std::string b = StartOneMore({"--chunk", "4096"});
  ASSERT_FALSE(a.empty() || b.empty());
  const std::string record = dir.File("record.jsonl");
  FillRecord(record);
  fileSizeLimit = kRecordLimit;
  EXPECT_EQ(Run({"upgrade", hexPath, "--port", a, "--port", b, "--record", record, "--json"}), 2);
  const auto lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(CountContaining(lines, "\"event\":\"error\""), 2) << out;
  EXPECT_EQ(CountContaining(lines, "\"status\":0,\"message\":\"upgrade complete"), 2) << out;
  EXPECT_EQ(lines.back(), "{\"event\":\"result\",\"status\":2,\"message\":\"2 devices: 2 ok, 0 skipped, "
                          "0 failed; 2 record lines not written\"}");
}

struct SameCase {
  const char* name;
  std::string deviceApp;
  std::vector<std::string> flags;
  std::string said;    // on standard error
  bool upgraded;
  std::string skipped = {};  // when skipped: "OPTION|what follows the port" in its result
};
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class VersionsCompared : public Kytflash, public ::testing::WithParamInterface<SameCase> {};

// The image holds V1.2.3. The versions inform; only --skip-same and
// --only-newer act on them.
TEST_P(VersionsCompared, AreSaidBeforeTheStartAndSkipOnlyWhenAsked) {
  const SameCase& c = GetParam();
  const std::string pty = StartDevice({"--chunk", "4096", "--app", c.deviceApp});
  ASSERT_FALSE(pty.empty());
  std::vector<std::string> args = {"upgrade", hexPath, "--port", pty, "--timeout", "5"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  EXPECT_EQ(Run(args), 0) << err;
  EXPECT_NE(err.find("the device on " + pty + " runs " + c.deviceApp + ", the image holds V1.2.3" + c.said),
            std::string::npos)
      << err;
  EXPECT_EQ(HasLogLine(Lines(out), "开始启动升级流程"), c.upgraded) << out;
  EXPECT_EQ(CountContaining(Lines(out), "升级成功"), c.upgraded ? 1 : 0);
  if (!c.skipped.empty()) {
    const std::size_t bar = c.skipped.find('|');
    EXPECT_NE(err.find("kytflash: skipped (" + c.skipped.substr(0, bar) + "): the device on " + pty +
                       c.skipped.substr(bar + 1) + "\n"),
              std::string::npos)
        << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kytflash, VersionsCompared,
    ::testing::Values(SameCase{"OlderOnDevice", "V1.0.0", {"--skip-same"}, "\n", true},
                      SameCase{"SameWithoutSkip", "V1.2.3", {}, ": the same version\n", true},
                      SameCase{"SameSkipped", "V1.2.3", {"--skip-same"},
                               ": the same version; skipped (--skip-same)", false},
                      SameCase{"NewerOnDeviceStillUpgraded", "V1.3.0", {"--skip-same"},
                               ": the image is OLDER than what the device runs", true},
                      // The same numbers under another kind byte: not the same.
                      SameCase{"OtherKindNotTheSame", "A1.2.3", {"--skip-same"}, "\n", true},
                      SameCase{"OnlyNewerUpgradesAnOlderDevice", "V1.0.0", {"--only-newer"}, "\n", true},
                      SameCase{"OnlyNewerSkipsTheSame", "V1.2.3", {"--only-newer"},
                               ": the same version; skipped (--only-newer)", false,
                               "--only-newer| already runs V1.2.3"},
                      SameCase{"OnlyNewerSkipsANewerDevice", "V1.3.0", {"--only-newer"},
                               ": the image is OLDER than what the device runs; skipped (--only-newer)", false,
                               "--only-newer| runs V1.3.0, newer than the image's V1.2.3"},
                      SameCase{"OnlyNewerSkipsAnotherKind", "A1.2.3", {"--only-newer"},
                               "; skipped (--only-newer)", false,
                               "--only-newer| runs A1.2.3, another kind of version than the image's V1.2.3"},
                      SameCase{"BothSkipTheSameOnce", "V1.2.3", {"--skip-same", "--only-newer"},
                               ": the same version; skipped (--skip-same)", false,
                               "--skip-same| already runs V1.2.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the file at each call, so it can be used in a loop while kytflash is still writing.
int CountLines(const std::string& path, const std::string& needle) {
  return CountContaining(Lines(test::ReadFile(path)), needle);
}

// The station: devices appear after it starts, one finishes and stays
// plugged in (never flashed twice), one vanishes mid-transfer and comes back
// on a new terminal (flashed again), one finishes and goes. Ctrl-C ends it
// with the totals.
TEST_F(Kytflash, WatchUpgradesEachPlugInOnce) {
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string k0 = dir.File("kyt0"), k1 = dir.File("kyt1"), k2 = dir.File("kyt2");
  Child station(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--watch", "--port", k0, "--port",
                               k1, "--port", k2, "--record", record, "--timeout", "5"},
                              outPath, errPath, {}});
  ASSERT_TRUE(station.started());
  // Stays plugged in after its upgrade.
  ASSERT_FALSE(StartOneMore({"--link", k0, "--count", "0", "--chunk", "1024"}).empty());
  // Vanishes after 20000 bytes and comes back 300 ms later.
  ASSERT_FALSE(StartOneMore({"--link", k1, "--count", "0", "--chunk", "512", "--unplug-after",
                             "20000", "--replug-ms", "300"})
                   .empty());
  // Goes when done.
  ASSERT_FALSE(StartOneMore({"--link", k2, "--chunk", "4096", "--expect", binPath}).empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (CountLines(record, "\"result\":\"ok\"") < 3 && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 50);
  }
  // Later looks at the ports (four a second) must start nothing new.
  ASSERT_TRUE(WaitForText(errPath, "upgrade complete", 1000));
  ::poll(nullptr, 0, 1000);
  ASSERT_EQ(::kill(station.pid(), SIGINT), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(5));  // the unplugged run failed
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k0 + "\""), 1) << test::ReadFile(record);
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k1 + "\",\"result\":\"unplugged\""), 1);
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k1 + "\",\"result\":\"ok\""), 1);
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k2 + "\",\"result\":\"ok\""), 1);
  EXPECT_EQ(more[2]->Wait(20'000), std::optional<int>(0));
  const std::string err = test::ReadFile(errPath);
  EXPECT_NE(err.find("kytflash: station: 3 upgraded, 1 failed, 0 skipped in "), std::string::npos)
      << err;
  // How to stop it, said once at the start; nothing left running at the
  // signal, so no count of upgrades that may finish; three devices in a
  // few seconds give no rate per hour.
  EXPECT_EQ(err.rfind("kytflash: waiting for devices; Ctrl-C to stop\n", 0), 0u) << err;
  EXPECT_NE(err.find("kytflash: stopping (SIGINT)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("devices per hour"), std::string::npos) << err;
}

// The first Ctrl-C starts no new device but lets a running upgrade finish
// (within --timeout); the station then ends with the totals.
TEST_F(Kytflash, WatchFirstCtrlCLetsRunningUpgradesFinish) {
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string k0 = dir.File("kyt0"), k1 = dir.File("kyt1");
  Child station(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--watch", "--port", k0, "--port", k1,
                               "--record", record, "--timeout", "10"},
                              outPath, errPath, {}});
  ASSERT_TRUE(station.started());
  // Its erase takes 1.5 s: the signal comes while it works.
  ASSERT_FALSE(StartOneMore({"--link", k0, "--chunk", "4096", "--erase-ms", "1500", "--expect", binPath})
                   .empty());
  ASSERT_TRUE(WaitForText(outPath, "开始启动升级流程", 10'000)) << test::ReadFile(errPath);
  ASSERT_EQ(::kill(station.pid(), SIGINT), 0);
  ASSERT_TRUE(WaitForText(errPath, "stopping (SIGINT): 1 upgrade still running may finish; again to interrupt it",
                          5'000))
      << test::ReadFile(errPath);
  // Plugged in after the signal: not started.
  ASSERT_FALSE(StartOneMore({"--link", k1, "--chunk", "4096"}).empty());
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0)) << test::ReadFile(errPath);
  EXPECT_EQ(more[0]->Wait(20'000), std::optional<int>(0));
  const std::string rec = test::ReadFile(record);
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k0 + "\",\"result\":\"ok\""), 1) << rec;
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k1 + "\""), 0) << rec;
  const std::string err = test::ReadFile(errPath);
  EXPECT_NE(err.find("kytflash: station: 1 upgraded, 0 failed, 0 skipped in "), std::string::npos) << err;
}

// A device leaves and the next one comes on the same pseudo-terminal
// (same path, number and node) between two looks at the ports: the
// station is held still meanwhile. It is a new plug-in and is upgraded.
// A change to the node while its upgrade runs (udev setting the
// permissions of a node it has just seen appear) is not.
TEST_F(Kytflash, WatchUpgradesTheNextDeviceOnAReusedTerminal) {
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string k0 = dir.File("kyt0");
  Child station(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--watch", "--port", k0, "--record", record,
                               "--timeout", "5"},
                              outPath, errPath, {}});
  ASSERT_TRUE(station.started());
  const std::string first =
      StartOneMore({"--link", k0, "--count", "0", "--chunk", "4096", "--erase-ms", "1500"});
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(WaitForText(outPath, "开始启动升级流程", 10'000)) << test::ReadFile(errPath);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  ASSERT_EQ(::chmod(first.c_str(), st.st_mode & 0600), 0);
  const std::string ok = "\"port\":\"" + k0 + "\",\"result\":\"ok\"";
  const auto waitForOk = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountLines(record, ok) < count && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 50);
    }
    return CountLines(record, ok) == count;
  };
  ASSERT_TRUE(waitForOk(1)) << test::ReadFile(errPath);
  ::poll(nullptr, 0, 1000);  // four looks at the ports
  // Started, not only finished: a second upgrade would still be erasing.
  ASSERT_EQ(CountLines(outPath, "开始启动升级流程"), 1) << "upgraded twice in one plug-in\n"
                                                       << test::ReadFile(outPath);

  ASSERT_EQ(::kill(station.pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(more[0]->pid(), SIGTERM), 0);
  ASSERT_TRUE(more[0]->Wait(20'000).has_value());
  std::string second;
  for (int attempt = 0; attempt < 10 && second != first; ++attempt) {
    if (!second.empty()) {
      ::kill(more.back()->pid(), SIGTERM);
      (void)more.back()->Wait(20'000);
    }
    std::vector<std::unique_ptr<test::Pty>> held;
    if (!test::MakePathNextPty(first, &held)) continue;
    second = StartOneMore({"--link", k0, "--chunk", "4096", "--expect", binPath});
  }
  ASSERT_EQ(::kill(station.pid(), SIGCONT), 0);
  ASSERT_EQ(second, first) << first << " stayed taken by another program";

  EXPECT_TRUE(waitForOk(2)) << test::ReadFile(errPath);
  EXPECT_EQ(more.back()->Wait(20'000), std::optional<int>(0));
  ASSERT_EQ(::kill(station.pid(), SIGINT), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0));
  EXPECT_NE(test::ReadFile(errPath).find("kytflash: station: 2 upgraded, 0 failed, 0 skipped in "),
            std::string::npos)
      << test::ReadFile(errPath);
}

// A station tries a plug-in that stalls once again, and counts it once:
// upgraded, with one record line per try.
TEST_F(Kytflash, WatchTriesAStalledDeviceAgainAndCountsItOnce) {
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string k0 = dir.File("kyt0");
  Child station(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--watch", "--port", k0, "--record", record,
                               "--timeout", "1", "--retries", "1"},
                              outPath, errPath, {}});
  ASSERT_TRUE(station.started());
  ASSERT_FALSE(StartDevice({"--link", k0, "--chunk", "1024", "--stall-once", "8", "--expect", binPath}).empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (CountLines(record, "\"result\":\"ok\"") < 1 && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 50);
  }
  ASSERT_EQ(::kill(station.pid(), SIGINT), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0));
  const std::string errText = test::ReadFile(errPath);
  EXPECT_NE(errText.find(k0 + ": trying again (attempt 2 of 2)"), std::string::npos) << errText;
  EXPECT_NE(errText.find("kytflash: station: 1 upgraded, 0 failed, 0 skipped in "), std::string::npos) << errText;
  const auto lines = Lines(test::ReadFile(record));
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(record);
  EXPECT_NE(lines[0].find("\"result\":\"silent\",\"status\":4,"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(",\"attempt\":1}")) << lines[0];
  EXPECT_NE(lines[1].find("\"result\":\"ok\",\"status\":0,"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(",\"attempt\":2}")) << lines[1];
  EXPECT_EQ(DeviceStatus(), std::optional<int>(0)) << test::ReadFile(dir.File("devsim.err"));
}

// A device already upgraded stays plugged in while its node's mode, owner
// and times change (chmod, chown, touch; udev's "change" event does as
// much): it is not upgraded again. The next device on the port is.
TEST_F(Kytflash, WatchLeavesAnUpgradedDeviceAloneWhenItsNodeChanges) {
  const std::string record = dir.File("record.jsonl");
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string k0 = dir.File("kyt0");
  Child station(Child::Launch{{KYTFLASH, "upgrade", hexPath, "--watch", "--port", k0, "--record", record,
                               "--timeout", "5"},
                              outPath, errPath, {}});
  ASSERT_TRUE(station.started());
  const std::string node = StartOneMore({"--link", k0, "--count", "0", "--chunk", "4096"});
  ASSERT_FALSE(node.empty());
  const std::string ok = "\"port\":\"" + k0 + "\",\"result\":\"ok\"";
  const auto waitForOk = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountLines(record, ok) < count && std::chrono::steady_clock::now() < deadline) {
      ::poll(nullptr, 0, 50);
    }
    return CountLines(record, ok) == count;
  };
  ASSERT_TRUE(waitForOk(1)) << test::ReadFile(errPath);

  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  const std::vector<std::function<int()>> changes = {
      [&] { return ::chmod(node.c_str(), 0600); },
      [&] { return ::chown(node.c_str(), st.st_uid, st.st_gid); },
      [&] { return ::utimensat(AT_FDCWD, node.c_str(), nullptr, 0); },
      [&] { return ::chmod(node.c_str(), st.st_mode & 07777); },
  };
  for (const auto& change : changes) {
    ASSERT_EQ(change(), 0) << std::strerror(errno);
    ::poll(nullptr, 0, 400);  // more than one look at the ports after each
  }
  EXPECT_EQ(CountLines(outPath, "开始启动升级流程"), 1) << "upgraded again\n" << test::ReadFile(outPath);
  EXPECT_EQ(CountLines(record, "\"port\":\"" + k0 + "\""), 1) << test::ReadFile(record);

  ASSERT_EQ(::kill(more[0]->pid(), SIGTERM), 0);
  ASSERT_TRUE(more[0]->Wait(20'000).has_value());
  ASSERT_FALSE(StartOneMore({"--link", k0, "--chunk", "4096", "--expect", binPath}).empty());
  EXPECT_TRUE(waitForOk(2)) << test::ReadFile(errPath);
  EXPECT_EQ(more.back()->Wait(20'000), std::optional<int>(0));
  ASSERT_EQ(::kill(station.pid(), SIGINT), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0));
  const std::string err = test::ReadFile(errPath);
  EXPECT_NE(err.find("kytflash: station: 2 upgraded, 0 failed, 0 skipped in "), std::string::npos) << err;
  EXPECT_EQ(CountLines(outPath, "开始启动升级流程"), 2) << test::ReadFile(outPath);
}

// On a terminal the station says how to stop it, and its live line with
// nothing working says that it waits, with no bar and nothing after it.
TEST_F(Kytflash, WatchOnATerminalSaysItWaitsForDevices) {
  test::Pty terminal;
  ASSERT_TRUE(terminal.ok());
  Child::Launch launch{{KYTFLASH, "--demo", "upgrade", hexPath, "--watch"}, dir.File("kytflash.out"),
                       terminal.slavePath()};
  launch.environment = {std::string("KYT_DEVSIM=") + KYT_DEVSIM, "TERM=xterm"};
  Child station(launch);
  ASSERT_TRUE(station.started());
  const std::string idle = "1 upgraded, 0 failed, 0 skipped, waiting for devices";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.find(idle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint8_t> shown = terminal.Read(1 << 16, 100);
    text.append(shown.begin(), shown.end());
  }
  ASSERT_EQ(::kill(station.pid(), SIGTERM), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0));
  const std::vector<uint8_t> rest = terminal.Read(1 << 16, 300);
  text.append(rest.begin(), rest.end());
  EXPECT_EQ(text.find("kytflash: waiting for devices; Ctrl-C to stop"), 0u) << text;
  // Without --match or --port it says once that any ttyACM port is served.
  const std::string every = "kytflash: --watch serves every port named ttyACM<n> that appears; --match";
  EXPECT_NE(text.find(every), std::string::npos) << text;
  EXPECT_EQ(text.find(every), text.rfind(every)) << text;
  EXPECT_NE(text.find(idle), std::string::npos) << text;
  EXPECT_EQ(text.find(" |\r"), std::string::npos) << "a bar with nothing after it\n" << text;
  EXPECT_EQ(text.find(" |\x1b"), std::string::npos) << "a bar with nothing after it\n" << text;
  EXPECT_EQ(text.find("0 working"), std::string::npos) << text;
}

// The station's totals say what the record missed, and its last result
// carries the exit status that follows.
TEST_F(Kytflash, WatchCountsTheRecordLinesItMissed) {
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  const std::string record = dir.File("record.jsonl");
  FillRecord(record);
  Child::Launch launch{{KYTFLASH, "--demo", "upgrade", hexPath, "--watch", "--json", "--record", record},
                       outPath, errPath};
  launch.environment = {std::string("KYT_DEVSIM=") + KYT_DEVSIM};
  launch.fileSizeLimit = kRecordLimit;
  Child station(launch);
  ASSERT_TRUE(station.started());
  ASSERT_TRUE(WaitForText(outPath, "\"event\":\"error\"", 20'000)) << test::ReadFile(errPath);
  ASSERT_EQ(::kill(station.pid(), SIGTERM), 0);
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(2));
  const auto lines = Lines(test::ReadFile(outPath));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("{\"event\":\"result\",\"status\":2,\"message\":\"station: 1 "
                                       "upgraded, 0 failed, 0 skipped, 1 not recorded in "))
      << lines.back();
}

TEST_F(Kytflash, WatchWithTheDemoDeviceUpgradesItOnce) {
  const std::string outPath = dir.File("kytflash.out");
  const std::string errPath = dir.File("kytflash.err");
  ::setenv("KYT_DEVSIM", KYT_DEVSIM, 1);
  // The variable set above points kytflash to the device program. It is removed again after the
  // start so that later tests do not inherit it.
  Child station(Child::Launch{{KYTFLASH, "--demo", "upgrade", hexPath, "--watch", "--json"},
                              outPath, errPath, {}});
  ::unsetenv("KYT_DEVSIM");
  ASSERT_TRUE(station.started());
  // Success first, then another second in which a wrongly repeated upgrade could start and spoil
  // the count below.
  ASSERT_TRUE(WaitForText(outPath, "升级成功", 20'000)) << test::ReadFile(errPath);
  ::poll(nullptr, 0, 1000);
  ASSERT_EQ(::kill(station.pid(), SIGTERM), 0);
  // No run failed, so the station ends with 0 although SIGTERM stopped it.
  EXPECT_EQ(station.Wait(kRunBoundMs), std::optional<int>(0));
  const auto lines = Lines(test::ReadFile(outPath));
  EXPECT_EQ(CountContaining(lines, "升级成功"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(
      "{\"event\":\"result\",\"status\":0,\"message\":\"station: 1 upgraded, 0 failed, 0 skipped in "))
      << lines.back();
}

}  // namespace
}  // namespace kyt
