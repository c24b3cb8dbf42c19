// The dialog's logic, shared by the Linux and the Windows window, against an
// emulated device in memory: start-up, the fetch's end, a transfer's watch
// and the upgrade record.
#include "dialog/dialog_logic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/sha256.h"
#include "dialog/log_row.h"
#include "devsim/device_sim.h"
#include "support/fake_launcher.h"
#include "support/fake_ports.h"
#include "support/frames.h"
#include "support/hex_builder.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"
#include "support/upgrade_fakes.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

// Size of the application behind the boot area. 0x1800 is 6144, the figure the upgrade record
// shows as "bytes", so the boot area that precedes it in the same image is not part of that count.
constexpr uint32_t kAppBytes = 0x1800;

// Takes the window's place and keeps what the logic shows. firmware, ports and stallCheckIn hold
// the latest value, while firmwareSelections and runningShown keep the whole sequence, so a test
// can check the order of changes as well as the end state.
class FakeView final : public DialogView {
 public:
  void AddLogRow(std::string_view line) override { log.AddLogRow(line); }
  void ClearLogRows() override { log.ClearLogRows(); }
  void SetFirmwareItems(const std::vector<std::string>& names) override { firmware = names; }
  void SelectFirmware(int index) override { firmwareSelections.push_back(index); }
  void SetPortEntries(const std::vector<std::string>& entries) override { ports = entries; }
  void SelectPort(int) override {}
  void ShowErrorBox(std::string_view, std::string_view) override { ++errorBoxes; }
  void SetProgressRange(uint32_t maximum) override { progress.SetProgressRange(maximum); }
  void SetProgressPosition(uint32_t position) override { progress.SetProgressPosition(position); }
  [[nodiscard]] uint32_t ProgressMaximum() const override { return progress.ProgressMaximum(); }
  void ShowTransferRunning(bool running) override { runningShown.push_back(running); }
  void ScheduleStallCheck(int64_t delayMs) override { stallCheckIn = delayMs; }

  test::RecordingLog log;
  test::FakeProgress progress;
  std::vector<std::string> firmware;
  std::vector<int> firmwareSelections;
  std::vector<std::string> ports;
  int errorBoxes = 0;
  std::vector<bool> runningShown;
  // Delay given in the latest ScheduleStallCheck call. -1 is the value before any call and also
  // what is left once a transfer has ended, so the success test first sees STALL_LIMIT_MS here and
  // then -1, which proves that the logic withdrew the check.
  int64_t stallCheckIn = -1;
};

// A window's logic over a working directory with one firmware file, and a
// device on the other end of its link.
class DialogLogicTest : public ::testing::Test {
 public:  // the failure table's functions reach in from outside
  DialogLogicTest() {
    fs::create_directories(dir.path() / "kyt-firmware");
    std::vector<uint8_t> image = test::PatternBytes(BOOT_AREA_SIZE + kAppBytes, 3);
    // Written into the pattern before HexFile turns the image into text, 0x40 bytes into the
    // application area. 0x56020000 is 'V' followed by 2, 0 and 0, hence the "imageApp":"V2.0.0"
    // that the record test looks for.
    test::PutVersionBlock(image, BOOT_AREA_SIZE + 0x40, APP_VERSION_HEAD, 0x56020000, APP_VERSION_TAIL);
    std::ofstream(dir.path() / "kyt-firmware" / "app.hex", std::ios::binary)
        << test::HexFile(BOOT_AREA_BASE, image);
    ports.ports = {{"/sys/devices/usb1/ttyACM0", "/dev/ttyACM0"}};
  }

  void Start(std::string recordPath = {}) {
    logic = std::make_unique<DialogLogic>(
        view, DialogServices{.clock = clock,
                             .launcher = launcher,
                             .ports = ports,
                             .link = link,
                             .recordPath = std::move(recordPath)});
    logic->OnInitDialog(dir.path().string());
  }

  // Carries what the host wrote to the device, and the device's answers
  // back, until neither has more to say.
  void Pump() {
    for (int round = 0; round < 100000; ++round) {
      const std::vector<uint8_t> sent = link.TakeSent();
      std::vector<uint8_t> answer;
      if (!sent.empty()) device->OnHostBytes(sent, deviceTime, answer);
      deviceTime += std::chrono::milliseconds(1);
      device->OnTick(deviceTime, answer);
      if (sent.empty() && answer.empty()) return;
      if (!answer.empty()) logic->ReceiveBytes(answer);
    }
    FAIL() << "the exchange never settled";
  }

  // The first exchange is pumped until it settles, but the one begun by the start is not: its
  // first bytes are still waiting in link on return. Tests can therefore look at a running
  // transfer, or disturb it, before they call Pump to finish it.
  void ConnectAndStart() {
    logic->OnBnClickedConnect();
    Pump();
    logic->OnBnClickedStartUpgrade();
  }

  // A file that does not exist or cannot be opened gives an empty list, so a missing record shows
  // up as a wrong line count.
  std::vector<std::string> RecordLines(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Connected, 开始升级 finds no image to send: it sends nothing, starts
  // nothing, and says so in one line.
  void ExpectConnectedStartSendsNothingForWantOfAnImage() {
    logic->OnBnClickedConnect();
    Pump();
    view.log.ClearLogRows();
    logic->OnBnClickedStartUpgrade();
    EXPECT_TRUE(link.TakeSent().empty());
    EXPECT_FALSE(logic->transferRunning());
    EXPECT_EQ(view.log.Texts(), std::vector<std::string>{Text(kOwnLanguage, Msg::kNoFirmwareChosen)});
  }

  bool LogHas(std::string_view text) const {
    for (const std::string& row : view.log.Texts()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::TempDir dir;
  test::FixedClock clock;
  test::FakeLauncher launcher;
  test::FakePorts ports;
  test::RecordingLink link;
  FakeView view;
  std::unique_ptr<DeviceSim> device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024});
  SteadyTime deviceTime{};
  std::unique_ptr<DialogLogic> logic;
};

TEST_F(DialogLogicTest, StartUpListsPortsThenFetchesThenLoadsTheLastFile) {
  fs::create_directories(dir.path() / "kyt-firmware" / ".git");
  Start();
  const std::vector<std::string> log = view.log.Texts();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].rfind(Text(kOwnLanguage, Msg::kPortFound), 0), 0u) << log[0];
  EXPECT_EQ(log[1], Text(kOwnLanguage, Msg::kFetching));
  EXPECT_EQ(log.back().rfind(Text(kOwnLanguage, Msg::kBinReport), 0), 0u) << log.back();
  // Row 0 (the initial row) is selected before the catalogue replaces it.
  ASSERT_EQ(view.firmwareSelections.size(), 2u);
  EXPECT_EQ(view.firmwareSelections[0], 0);
  EXPECT_EQ(view.firmware, std::vector<std::string>{"app.hex"});
  EXPECT_EQ(launcher.calls.size(), 1u);
}

// An endless file as the last row (a link that any user can make, or that
// a fetch can bring) holds up neither the window's start nor Start upgrade:
// it is refused, and nothing is sent.
TEST_F(DialogLogicTest, EndlessLastFileIsRefusedAtStartAndAtStartUpgrade) {
  fs::create_symlink("/proc/self/pagemap", dir.path() / "kyt-firmware" / "zz.hex");
  Start();
  EXPECT_EQ(view.firmware, (std::vector<std::string>{"app.hex", "zz.hex"}));
  EXPECT_EQ(view.log.Texts().back(), Text(kOwnLanguage, Msg::kFileOpenFailed));
  EXPECT_EQ(logic->loader().image()->length(), 0u);
  EXPECT_LE(logic->loader().bytesRead(), FIRMWARE_TEXT_MAX + 1);

  ExpectConnectedStartSendsNothingForWantOfAnImage();
}

TEST_F(DialogLogicTest, FetchThatChangedFilesRefreshesTheListUnlessATransferRuns) {
  fs::create_directories(dir.path() / "kyt-firmware" / ".git");
  Start();
  std::ofstream(dir.path() / "kyt-firmware" / "new.hex", std::ios::binary)
      << test::HexFile(0, test::PatternBytes(64, 1));
  launcher.Exit(0, 0, "");
  launcher.Exit(1, 1);  // no filter defined
  launcher.Exit(2, 0, "Updating 1..2\nFast-forward\n");
  EXPECT_EQ(view.firmware, (std::vector<std::string>{"app.hex", "new.hex"}));

  // During a transfer the list names what is flashed: it stays.
  logic->OnCbnSelchangeFirmware(0);
  ConnectAndStart();
  ASSERT_TRUE(logic->transferRunning());
  logic->FetchLatestFirmware();
  std::ofstream(dir.path() / "kyt-firmware" / "newer.hex", std::ios::binary)
      << test::HexFile(0, test::PatternBytes(64, 2));
  launcher.Exit(3, 0, "");
  launcher.Exit(4, 1);
  launcher.Exit(5, 0, "Updating 2..3\nFast-forward\n");
  EXPECT_EQ(view.firmware, (std::vector<std::string>{"app.hex", "new.hex"}));
  EXPECT_TRUE(LogHas(Text(kOwnLanguage, Msg::kFilesChangedDuringTransfer)));
}

TEST_F(DialogLogicTest, SuccessfulUpgradeAppendsOneRecordLine) {
  const fs::path record = dir.path() / "upgrades.jsonl";
  std::ofstream(record) << "{\"earlier\":true}\n";
  Start(record.string());
  ConnectAndStart();
  EXPECT_EQ(view.runningShown, std::vector<bool>{true});
  EXPECT_EQ(view.stallCheckIn, kSilenceToTell.count());
  clock.steady += std::chrono::milliseconds(2000);
  Pump();
  ASSERT_TRUE(device->Done());
  EXPECT_EQ(view.log.Texts().back(), Text(kOwnLanguage, Msg::kUpgradeOk));
  EXPECT_EQ(view.runningShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(view.stallCheckIn, -1);

  const std::vector<std::string> lines = RecordLines(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  const std::string& line = lines[1];
  for (const std::string part :
       {"\"time\":\"2026-12-16T21:40:00.123Z\"",  // the clock's wall time, as the test set it
        "\"port\":\"/dev/ttyACM0\"", "\"result\":\"ok\",\"status\":0,\"reason\":\"upgrade complete\"",
        "\"bytes\":6144,\"seconds\":2.000,\"bytesPerSecond\":3072", "\"file\":\"app.hex\"",
        "\"imageApp\":\"V2.0.0\"", "\"deviceBoot\":\"V1.0.0\",\"deviceApp\":\"V1.2.3\""}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  const ImageFacts facts = FactsOf("app.hex", *logic->procedure().image());
  EXPECT_NE(line.find("\"sha256\":\"" + facts.sha256 + "\""), std::string::npos) << line;
  const std::string file = test::ReadFile((dir.path() / "kyt-firmware" / "app.hex").string());
  EXPECT_NE(line.find("\"fileSha256\":\"" + Sha256Hex(reinterpret_cast<const uint8_t*>(file.data()), file.size()) +
                      "\""),
            std::string::npos)
      << line;
  // The port has no USB identity here; the station is this host.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_TRUE(line.ends_with(",\"usb\":null,\"station\":\"" + std::string(host) + "\",\"attempt\":1}")) << line;
}

// A SHA256SUMS beside the files vouches for them: a file it lists with
// another digest, or does not list, is refused at its load and is never
// served; one it lists with its own digest upgrades as before.
TEST_F(DialogLogicTest, FileThatSha256sumsDoesNotVouchForIsRefusedAndNeverServed) {
  const fs::path folder = dir.path() / "kyt-firmware";
  const std::string file = test::ReadFile((folder / "app.hex").string());
  const std::string digest = Sha256Hex(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::string other(64, 'c');
  const fs::path sums = folder / "SHA256SUMS";
  const std::string refused = Text(kOwnLanguage, Msg::kFileCheckFailed);
  std::ofstream(sums, std::ios::binary) << other << "  app.hex\n";
  Start();
  EXPECT_EQ(view.firmware, std::vector<std::string>{"app.hex"});  // the list itself is no firmware
  EXPECT_EQ(view.log.Texts().back(),
            refused + "the file's SHA-256 is " + digest + ", not the " + other + " that SHA256SUMS lists");
  EXPECT_EQ(logic->loader().image()->length(), 0u);
  ExpectConnectedStartSendsNothingForWantOfAnImage();

  std::ofstream(sums, std::ios::binary) << digest << "  other.hex\n";
  logic->OnCbnSelchangeFirmware(0);
  EXPECT_EQ(view.log.Texts().back(), refused + "SHA256SUMS does not list app.hex");
  EXPECT_EQ(logic->loader().image()->length(), 0u);

  std::ofstream(sums, std::ios::binary) << digest << " *app.hex\n";
  logic->OnCbnSelchangeFirmware(0);
  ASSERT_EQ(logic->loader().image()->length(), kAppBytes);
  logic->OnBnClickedStartUpgrade();
  ASSERT_TRUE(logic->transferRunning());
  Pump();
  EXPECT_TRUE(device->Done());
  EXPECT_EQ(view.log.Texts().back(), Text(kOwnLanguage, Msg::kUpgradeOk));
}

// A device that reports done after two of its six pieces: no "升级成功", a
// line naming what it never asked for, and a record of an incomplete
// upgrade with the bytes it was sent.
TEST_F(DialogLogicTest, DoneBeforeTheWholeImageWasAskedForIsAFailedUpgrade) {
  const fs::path record = dir.path() / "upgrades.jsonl";
  device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024, .doneEarly = 2});
  Start(record.string());
  ConnectAndStart();
  Pump();
  ASSERT_TRUE(device->Done());
  const std::vector<uint8_t>& image = logic->procedure().image()->bytes;
  const auto missing = std::count_if(image.begin() + 2048, image.end(), [](uint8_t b) { return b != 0xFF; });
  ASSERT_GT(missing, 0);
  const std::vector<std::string> texts = view.log.Texts();
  ASSERT_GE(texts.size(), 2u);
  char line[200];
  std::snprintf(line, sizeof line, Text(kOwnLanguage, Msg::kNeverAsked), static_cast<std::size_t>(missing),
                std::size_t{0x800});
  EXPECT_EQ(texts[texts.size() - 2], line);
  EXPECT_EQ(texts.back(), Text(kOwnLanguage, Msg::kUpgradeNotCompleted));
  EXPECT_FALSE(LogHas(Text(kOwnLanguage, Msg::kUpgradeOk)));
  EXPECT_EQ(view.runningShown, (std::vector<bool>{true, false}));
  EXPECT_LT(view.progress.position, view.progress.maximum);

  const std::vector<std::string> lines = RecordLines(record);
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected = "\"result\":\"incomplete\",\"status\":7,\"reason\":\"the device reported done but "
                               "never asked for " + std::to_string(missing) + " bytes, the first at 0x00000800\"";
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"bytes\":2048,"), std::string::npos) << lines[0];
}

// The image holds V2.0.0; a device that runs V3.0.0 is told of and
// flashed all the same.
TEST_F(DialogLogicTest, AnImageOlderThanTheDevicesIsSaidAndFlashedAsBefore) {
  device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024, .appVersion = 0x56030000});
  Start();
  ConnectAndStart();
  const std::vector<std::string> texts = view.log.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], Text(kOwnLanguage, Msg::kStart));
  EXPECT_EQ(texts[2], std::string(Text(kOwnLanguage, Msg::kImageOlderThanDevice)) + "V3.0.0");
  Pump();
  ASSERT_TRUE(device->Done());
  EXPECT_EQ(view.log.Texts().back(), Text(kOwnLanguage, Msg::kUpgradeOk));
}

TEST_F(DialogLogicTest, EveryWayATransferFailsIsRecordedWithItsReason) {
  const struct {
    const char* name;
    void (*fail)(DialogLogicTest&);
    const char* result;
    int status;
    const char* reason;
  } cases[] = {
      {"device lost", [](DialogLogicTest& t) { t.logic->DeviceLost("Input/output error"); }, "unplugged", 5,
       "the device was unplugged during the upgrade: Input/output error"},
      {"port left the list",
       [](DialogLogicTest& t) {
         t.ports.ports.clear();
         t.logic->EnumerateSerialPorts();
       },
       "unplugged", 5, "the device's port left the port list during the upgrade"},
      {"disconnect", [](DialogLogicTest& t) { t.logic->OnBnClickedDisconnect(); }, "interrupted", 130,
       "disconnected by the user during the upgrade"},
      {"window closed", [](DialogLogicTest& t) { t.logic->OnDialogEnding(); }, "interrupted", 130,
       "the window was closed during the upgrade"},
      {"started again", [](DialogLogicTest& t) { t.logic->OnBnClickedStartUpgrade(); }, "interrupted", 130,
       "started again by the user before the upgrade had ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = dir.path() / (std::string(c.name) + ".jsonl");
    link = test::RecordingLink();
    view = FakeView();
    ports.ports = {{"/sys/devices/usb1/ttyACM0", "/dev/ttyACM0"}};
    Start(record.string());
    ConnectAndStart();
    // Part of the image went out.
    std::vector<uint8_t> answer;
    for (int i = 0; i < 40 && device->ReceivedPrefix() < 2048; ++i) {
      const std::vector<uint8_t> sent = link.TakeSent();
      device->OnHostBytes(sent, deviceTime += std::chrono::milliseconds(1), answer);
      logic->ReceiveBytes(answer);
      answer.clear();
    }
    ASSERT_TRUE(logic->transferRunning());
    c.fail(*this);
    const std::vector<std::string> lines = RecordLines(record);
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = std::string("\"result\":\"") + c.result + "\",\"status\":" +
                                 std::to_string(c.status) + ",\"reason\":\"" + c.reason + "\"";
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("\"bytes\":0,"), std::string::npos) << "the bytes served are counted: " << lines[0];
    logic.reset();
    device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024});
  }
}

TEST_F(DialogLogicTest, RecordThatCannotBeWrittenIsALogLineAndTheUpgradeGoesOn) {
  // A folder where the file should be.
  const fs::path record = dir.path() / "record-is-a-folder";
  fs::create_directories(record);
  Start(record.string());
  ConnectAndStart();
  Pump();
  ASSERT_TRUE(device->Done());
  const std::vector<std::string> log = view.log.Texts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], Text(kOwnLanguage, Msg::kUpgradeOk));
  EXPECT_EQ(log.back().rfind(std::string(Text(kOwnLanguage, Msg::kRecordFailed)) + record.string() + Text(kOwnLanguage, Msg::kDetailHead), 0),
            0u)
      << log.back();
}

// A record line appended to the firmware file would spoil it for the next
// upgrade: the window never writes it there, however the file is named, and
// says so as for any record it cannot write.
TEST_F(DialogLogicTest, RecordThatIsTheFirmwareFileIsNeverWritten) {
  const fs::path firmware = dir.path() / "kyt-firmware" / "app.hex";
  const std::string before = test::ReadFile(firmware.string());
  fs::create_hard_link(firmware, dir.path() / "hard.jsonl");
  for (const fs::path& record : {firmware, dir.path() / "hard.jsonl"}) {
    SCOPED_TRACE(record.string());
    link = test::RecordingLink();
    view = FakeView();
    device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024});
    Start(record.string());
    ConnectAndStart();
    Pump();
    ASSERT_TRUE(device->Done());
    EXPECT_TRUE(test::ReadFile(firmware.string()) == before) << "the firmware file was written to";
    EXPECT_EQ(view.log.Texts().back(), std::string(Text(kOwnLanguage, Msg::kRecordFailed)) + record.string() +
                                           Text(kOwnLanguage, Msg::kDetailHead) + "it is the firmware file" +
                                           Text(kOwnLanguage, Msg::kDetailTail));
    logic.reset();
  }
}

TEST_F(DialogLogicTest, RelativeRecordPathIsTakenFromTheWorkingDirectory) {
  Start("upgrades.jsonl");
  // The base is the directory passed to OnInitDialog, not the current directory of the test
  // process.
  EXPECT_EQ(fs::path(logic->recordPath()), dir.path() / "upgrades.jsonl");
  ConnectAndStart();
  Pump();
  EXPECT_EQ(RecordLines(dir.path() / "upgrades.jsonl").size(), 1u);
}

TEST_F(DialogLogicTest, NoRecordWithoutAStartThatReachedTheDevice) {
  const fs::path record = dir.path() / "upgrades.jsonl";
  Start(record.string());
  // The port is closed: nothing is sent, nothing recorded.
  logic->OnBnClickedStartUpgrade();
  EXPECT_FALSE(logic->transferRunning());
  EXPECT_FALSE(fs::exists(record));
  // Without --record nothing is written anywhere.
  logic = nullptr;
  // The old logic was dropped first because Start constructs the new one before the assignment
  // would release the old, and the two would share one link and view for a moment.
  Start();
  ConnectAndStart();
  Pump();
  EXPECT_TRUE(device->Done());
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(DialogLogicTest, SilenceIsReportedOnceAndTheTransferGoesOn) {
  Start();
  ConnectAndStart();
  ASSERT_EQ(view.stallCheckIn, kSilenceToTell.count());
  clock.steady += kSilenceToTell;
  logic->CheckStall();
  char silent[160];
  std::snprintf(silent, sizeof silent, Text(kOwnLanguage, Msg::kDeviceSilent), static_cast<std::size_t>(kSilenceToTell.count() / 1000));
  EXPECT_EQ(view.log.Texts().back(), silent);
  logic->CheckStall();
  EXPECT_EQ(view.log.Texts().back(), silent);
  EXPECT_TRUE(logic->transferRunning());
  Pump();
  EXPECT_TRUE(device->Done());
}

TEST_F(DialogLogicTest, BarShowsNothingOfAnEarlierUpgradeAfterAConnectOrADisconnectMidWay) {
  Start();
  ConnectAndStart();
  Pump();
  ASSERT_TRUE(device->Done());
  ASSERT_EQ(view.progress.position, view.progress.maximum);
  // A connect that cannot open the port.
  link.Close();
  link.refuseOpen = true;
  logic->OnBnClickedConnect();
  EXPECT_TRUE(LogHas(Text(kOwnLanguage, Msg::kOpenFailed)));
  EXPECT_EQ(view.progress.position, 0u);

  // A connect that opens it, after a full bar.
  link.refuseOpen = false;
  view.progress.position = view.progress.maximum;
  logic->OnBnClickedConnect();
  EXPECT_EQ(view.progress.position, 0u);

  // 断开 in the middle of an upgrade.
  device = std::make_unique<DeviceSim>(DeviceOptions{.chunk = 1024});
  Pump();
  logic->OnBnClickedStartUpgrade();
  std::vector<uint8_t> answer;
  for (int i = 0; i < 40 && device->ReceivedPrefix() < 3072; ++i) {
    device->OnHostBytes(link.TakeSent(), deviceTime += std::chrono::milliseconds(1), answer);
    logic->ReceiveBytes(answer);
    answer.clear();
  }
  ASSERT_TRUE(logic->transferRunning());
  ASSERT_GT(view.progress.position, 0u);
  logic->OnBnClickedDisconnect();
  EXPECT_EQ(view.progress.position, 0u);
}

TEST_F(DialogLogicTest, MissingFirmwareFolderIsNamedWhereItWasLookedFor) {
  fs::remove_all(dir.path() / "kyt-firmware");
  const std::string missing = std::string(Text(kOwnLanguage, Msg::kFirmwareFolderMissing)) +
                              (dir.path() / "kyt-firmware").string();
  Start();
  const std::vector<std::string> log = view.log.Texts();
  ASSERT_GE(log.size(), 2u);
  // Once at start-up, before the fetch says there is no repository.
  EXPECT_EQ(std::count(log.begin(), log.end(), missing), 1);
  const auto at = std::find(log.begin(), log.end(), missing);
  ASSERT_NE(at + 1, log.end());
  EXPECT_EQ(*(at + 1), Text(kOwnLanguage, Msg::kFetching));
  // Each button that looks for it says it again.
  logic->RefreshFirmwareList();
  logic->FetchLatestFirmware();
  const std::vector<std::string> after = view.log.Texts();
  EXPECT_EQ(std::count(after.begin(), after.end(), missing), 3);

  // A folder that is there, even an empty one, is not reported; nor is a
  // file of that name taken for one.
  for (const bool asFile : {false, true}) {
    SCOPED_TRACE(asFile ? "a file named kyt-firmware" : "an empty folder");
    fs::remove_all(dir.path() / "kyt-firmware");
    if (asFile) {
      std::ofstream(dir.path() / "kyt-firmware") << "not a folder";
    } else {
      fs::create_directories(dir.path() / "kyt-firmware");
    }
    view = FakeView();
    logic.reset();
    Start();
    EXPECT_EQ(LogHas(missing), asFile) << testing::PrintToString(view.log.Texts());
  }
}

TEST_F(DialogLogicTest, RecordFileIsCheckedAsKytflashChecksIt) {
  const fs::path folder = dir.path() / "a-folder";
  fs::create_directories(folder);
  const fs::path fresh = dir.path() / "fresh.jsonl";
  struct Case {
    fs::path path;
    bool refused;
  };
  std::vector<Case> cases = {{folder, true}, {dir.path() / "no-such-folder" / "r.jsonl", true}, {fresh, false}};
#ifndef _WIN32
  const fs::path fifo = dir.path() / "record.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, true});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::optional<std::string> problem = RecordFileProblem(c.path.string(), Language::kEnglish);
    ASSERT_EQ(problem.has_value(), c.refused);
    if (!problem) continue;
    EXPECT_EQ(problem->rfind(std::string(Text(Language::kEnglish, Msg::kRecordFailed)) + c.path.string() + " (", 0), 0u)
        << *problem;
    EXPECT_EQ(problem->back(), ')') << *problem;
  }
#ifndef _WIN32
  // The FIFO is refused for what it is, without waiting for a reader.
  EXPECT_NE(RecordFileProblem(fifo.string(), Language::kEnglish)->find("not a regular file"), std::string::npos);
#endif
  // A file it may make is made, empty, ready for the first line.
  EXPECT_TRUE(fs::is_regular_file(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
}

TEST(ShownLogRow, LeavesOutTheLineEndAndShowsOtherBreaksAsSpaces) {
  const struct {
    std::string_view line;
    std::string_view shown;
  } cases[] = {
      {"[12-00-00-000] HEX文件的基地址:0x08000000\r\n", "[12-00-00-000] HEX文件的基地址:0x08000000"},
      {"ends with LF\n", "ends with LF"},
      {"two\r\nlines\tand a tab", "two  lines and a tab"},
      {"\r\n", ""},
      {"", ""},
      {"bell\x07 del\x7f", "bell  del "},
      {"c1\xc2\x85 and \xe2\x80\xa8ls \xe2\x80\xa9ps", "c1  and  ls  ps"},
      // Other characters, whatever their bytes, stay as they are.
      {"\xc2\xa9 \xe2\x80\xa6 固件", "\xc2\xa9 \xe2\x80\xa6 固件"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownLogRow(c.line), c.shown) << testing::PrintToString(std::string(c.line));
  }
}

// An erase that runs past its bound while the device keeps saying it
// erases: the window checks at the bound, tells it once, gives up nothing,
// and the upgrade goes on when the device moves again.
TEST_F(DialogLogicTest, EraseRunningPastItsBoundIsToldOnceAndTheTransferGoesOn) {
  Start();
  logic->OnBnClickedConnect();
  Pump();
  logic->OnBnClickedStartUpgrade();
  std::vector<uint8_t> start = link.TakeSent();  // held back: the device erases meanwhile
  ASSERT_EQ(view.stallCheckIn, kSilenceToTell.count());
  char erasing[200];
  std::snprintf(erasing, sizeof erasing, Text(kOwnLanguage, Msg::kEraseTooLong),
                static_cast<std::size_t>(kEraseBound.count()));
  for (uint8_t seq = 1; seq <= 11; ++seq) {
    clock.steady += std::chrono::seconds(5);
    logic->ReceiveBytes(test::FrameOf(CMD_STATUS, seq, test::U32s({STATUS_ERASING})));
    logic->CheckStall();
  }
  // 55 s after the start: the next check is due at the bound, not after
  // the next silence.
  EXPECT_EQ(view.stallCheckIn, 5000);
  EXPECT_FALSE(LogHas(erasing));
  clock.steady += std::chrono::seconds(5);
  logic->CheckStall();
  EXPECT_EQ(view.log.Texts().back(), erasing);
  clock.steady += std::chrono::seconds(5);
  logic->ReceiveBytes(test::FrameOf(CMD_STATUS, 12, test::U32s({STATUS_ERASING})));
  logic->CheckStall();
  int told = 0;
  for (const std::string& row : view.log.Texts()) told += row == erasing ? 1 : 0;
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(logic->transferRunning());
  std::vector<uint8_t> answer;
  device->OnHostBytes(start, deviceTime, answer);
  logic->ReceiveBytes(answer);
  Pump();
  EXPECT_TRUE(device->Done());
  EXPECT_EQ(view.log.Texts().back(), Text(kOwnLanguage, Msg::kUpgradeOk));
}

}  // namespace
}  // namespace kyt
