// kyt-devsim itself, over its pseudo-terminal: a short connect and a
// zero-length upgrade, an unplug, and the link it makes. Every wait is
// bounded by a deadline; nothing sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_receiver.h"

#ifndef KYT_DEVSIM_PATH
#error "KYT_DEVSIM_PATH must name the kyt-devsim binary"
#endif

extern char** environ;

namespace kyt {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// kyt-devsim as a child process with its standard output on a pipe.
class DevsimProcess {
 public:
  explicit DevsimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), KYT_DEVSIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~DevsimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The next line of its standard output; empty at EOF or after the bound.
  std::string ReadLine() {
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, MsLeft(deadline)) <= 0) return {};
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for it to end (its output closes first); returns the exit status.
  int Wait() {
    while (!ReadLine().empty()) {
    }
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

struct Recorder : FrameHandler {
  std::vector<uint32_t> statuses;
  std::vector<std::vector<uint8_t>> versions;
  void HandleDeviceStatus(uint8_t, const uint8_t* payload, uint16_t length) override {
    if (length == 4) statuses.push_back(GetU32(payload));
  }
  void HandleDataRequest(uint8_t, const uint8_t*) override {}
  void ReportDeviceVersions(const uint8_t* payload, uint16_t length) override {
    versions.emplace_back(payload, payload + length);
  }
};

// The host's end of the port.
class Port {
 public:
  explicit Port(const std::string& path) : rx_(rec) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    termios tio{};
    if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  void Write(std::span<const uint8_t> frame) {
    ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // Reads until `done` holds; false on the bound, or when the port vanished
  // (then *gone is set).
  template <typename Pred>
  bool ReadUntil(Pred done, bool* gone = nullptr) {
    const auto deadline = Clock::now() + kBound;
    while (!done()) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, MsLeft(deadline)) <= 0) return false;
      uint8_t buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {  // hung up: EOF or EIO
        if (gone != nullptr) *gone = true;
        return false;
      }
      rx_.Receive(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)));
    }
    return true;
  }

  Recorder rec;

 private:
  FrameReceiver rx_;
  int fd_ = -1;
};

TEST(DevsimPty, AnswersConnectAndCompletesAnEmptyUpgrade) {
  DevsimProcess devsim(
      {"--quiet", "--idle-timeout", "10", "--boot", "B2.3.4", "--app", "0x41050607"});
  const std::string path = devsim.ReadLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  {
    Port port(path);
    TxFrame tx;
    port.Write(tx.BuildConnect());
    ASSERT_TRUE(port.ReadUntil([&] { return !port.rec.versions.empty(); }));
    EXPECT_EQ(port.rec.versions[0],
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x42, 0x07, 0x06, 0x05, 0x41}));

    port.Write(tx.BuildStart(0));
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 3; }));
    port.Write(tx.BuildEraseAck());
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 4; }));
    EXPECT_EQ(port.rec.statuses, (std::vector<uint32_t>{STATUS_ERASING, STATUS_ERASING,
                                                        STATUS_ERASE_DONE, STATUS_UPGRADE_DONE}));
  }
  EXPECT_EQ(devsim.Wait(), 0);
}

TEST(DevsimPty, UnplugMakesThePortVanishAndFails) {
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("kyt-devsim-test-" + std::to_string(getpid()));
  DevsimProcess devsim(
      {"--quiet", "--idle-timeout", "10", "--unplug-after", "0", "--link", link.string()});
  const std::string path = devsim.ReadLine();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
  {
    Port port(link.string());
    TxFrame tx;
    port.Write(tx.BuildStart(1000));
    ASSERT_TRUE(port.ReadUntil([&] { return port.rec.statuses.size() == 3; }));
    port.Write(tx.BuildEraseAck());
    bool gone = false;
    EXPECT_FALSE(port.ReadUntil([] { return false; }, &gone));
    EXPECT_TRUE(gone);
  }
  EXPECT_EQ(devsim.Wait(), 2);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(DevsimPty, RefusesToReplaceAFileWithItsLink) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kyt-devsim-file-" + std::to_string(getpid()));
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  DevsimProcess devsim({"--quiet", "--link", file.string()});
  EXPECT_EQ(devsim.Wait(), 4);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kyt
